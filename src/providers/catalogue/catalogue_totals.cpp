// The figures the catalogue states about itself. The tables are rewritten by
// an import; a row lost, doubled or changed on the way shows up here as a
// difference, and the build stops before the catalogue ships wrong.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "providers/catalogue/catalogue.h"

namespace providers::catalogue {
namespace {

constexpr std::size_t kProviders = 31;
constexpr std::size_t kRecords = 1042;
constexpr std::size_t kRemoteIDs = 66;
// Indexed by set letter minus 'A', in step with FeatureSets(). The entries add up to kRecords.
constexpr std::array<int, kSetCount> kPerSet = {515, 301, 63, 36, 32, 23, 21, 12, 6, 5, 4, 3, 3,
                                                2,   2,   2,  2,  2,  2,  1,  1,  1, 1, 1, 1};
// These follow from kPerSet and FeatureSets(): sets T and V lack "text_input" and hold one record
// each, hence 1042 - 2 = 1040. A change to a set's features or its count has to be carried through
// here.
constexpr std::array<std::pair<std::string_view, int>, 14> kPerFeature = {{
    {"text_input", 1040},
    {"text_output", 1040},
    {"system_prompt", 1038},
    {"streaming", 549},
    {"vision", 160},
    {"reasoning", 67},
    {"documents", 67},
    {"video_input", 42},
    {"audio_input", 21},
    {"image_output", 8},
    {"audio_output", 5},
    {"json_mode", 2},
    {"structured_output", 2},
    {"tool_calls", 2},
}};
// A limit of 0 stands for one the catalogue does not state.
constexpr int kZeroContext = 671;
constexpr int kZeroOutput = 765;
constexpr std::int64_t kLargestContext = 2000000;
constexpr std::int64_t kLargestOutput = 1000192;
constexpr std::size_t kVerifiedTimes = 49;
constexpr int kFamilies = 31;

// Both figures must have the same type T, which is why the constants compared with size() are
// std::size_t and those compared with counters are int.
template <typename T>
void Compare(std::vector<std::string>& out, std::string_view what, T got, T want) {
  if (got != want) {
    out.push_back(std::string(what) + ": " + std::to_string(got) + ", want " +
                  std::to_string(want));
  }
}

}  // namespace

base::Status CheckTotals(const std::vector<ProviderRow>& providers,
                         const std::vector<ModelRow>& models) {
  // The sets hold views into the rows, which the caller keeps alive for the whole call.
  std::set<std::string_view> remote_ids, verified_times;
  std::array<int, kSetCount> per_set{};
  std::map<std::string_view, int> per_feature;
  int zero_context = 0, zero_output = 0, families = 0;
  std::int64_t largest_context = 0, largest_output = 0;
  for (const auto& m : models) {
    remote_ids.insert(m.remote_id);
    verified_times.insert(m.last_verified_at);
    // Relies on set being 'A' to 'Y', which ParseModels guarantees. Rows built by hand must keep
    // to it, as the default of 0 would index outside the array.
    ++per_set[m.set - 'A'];
    for (const auto feature : FeatureSets()[m.set - 'A'])
      ++per_feature[feature];
    zero_context += m.context == 0;
    zero_output += m.output == 0;
    families += !m.family.empty();
    largest_context = std::max(largest_context, m.context);
    largest_output = std::max(largest_output, m.output);
  }

  std::vector<std::string> differences;
  Compare(differences, "providers", providers.size(), kProviders);
  Compare(differences, "model records", models.size(), kRecords);
  Compare(differences, "remote ids", remote_ids.size(), kRemoteIDs);
  for (int i = 0; i < kSetCount; ++i) {
    Compare(differences, "set " + std::string(1, static_cast<char>('A' + i)), per_set[i],
            kPerSet[i]);
  }
  // A feature that no record has is created here with 0 and so reported as a difference. Only
  // features listed in kPerFeature are compared; a new one needs its own entry.
  for (const auto& [feature, want] : kPerFeature) {
    Compare(differences, feature, per_feature[feature], want);
  }
  Compare(differences, "context 0", zero_context, kZeroContext);
  Compare(differences, "output 0", zero_output, kZeroOutput);
  Compare(differences, "largest context", largest_context, kLargestContext);
  Compare(differences, "largest output", largest_output, kLargestOutput);
  Compare(differences, "last_verified_at values", verified_times.size(), kVerifiedTimes);
  Compare(differences, "records with family", families, kFamilies);

  // All differences are gathered before failing, so one run of the build names every figure that
  // is off.
  if (differences.empty()) return base::Ok();
  std::string message = "the tables do not add up to the catalogue's totals: ";
  for (std::size_t i = 0; i < differences.size(); ++i)
    message += (i ? "; " : "") + differences[i];
  return base::Error(std::move(message));
}

}  // namespace providers::catalogue
