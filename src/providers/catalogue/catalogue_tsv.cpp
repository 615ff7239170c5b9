// Reading and checking the catalogue tables; any fault stops the build.

#include <charconv>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/utf8.h"
#include "providers/catalogue/catalogue.h"

namespace providers::catalogue {
namespace {

// number counts from 1 and includes comments and empty lines, so it matches what an editor shows.
// The fields are views into the table text and must not outlive it.
struct Line {
  int number;
  std::vector<std::string_view> fields;
};

base::Error Fault(std::string_view file, int line, std::string_view what) {
  return base::Error(std::string(file) + ":" + std::to_string(line) + ": " + std::string(what));
}

// Returns the data lines only, each with exactly the wanted number of columns, so the parsers can
// index fields without checking.
base::Result<std::vector<Line>> SplitTable(std::string_view file, std::string_view text,
                                           std::size_t columns) {
  if (!base::IsValidUtf8(text)) return Fault(file, 0, "not UTF-8");
  std::vector<Line> lines;
  int number = 0;
  while (!text.empty()) {
    ++number;
    const auto end = text.find('\n');
    // A last line without a newline is taken whole: find gives npos, and text then becomes empty
    // and ends the loop.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Tested before comments and empty lines are skipped, so a file with CRLF endings fails at its
    // first line. Otherwise the carriage return would stick to the last field.
    if (line.ends_with('\r')) return Fault(file, number, "carriage return");
    if (line.empty() || line.starts_with('#')) continue;
    Line out{number, {}};
    // Each tab ends a field, so n tabs give n + 1 fields and empty ones count: "a\t\tb" gives
    // three. A row with an empty display name must therefore still end in its tab.
    while (true) {
      const auto tab = line.find('\t');
      out.fields.push_back(line.substr(0, tab));
      if (tab == std::string_view::npos) break;
      line.remove_prefix(tab + 1);
    }
    if (out.fields.size() != columns) {
      return Fault(file, number,
                   std::to_string(out.fields.size()) + " columns, want " + std::to_string(columns));
    }
    lines.push_back(std::move(out));
  }
  return lines;
}

// Ids are keys of the registry: nothing around them, and never a pattern.
base::Status CheckId(std::string_view file, int line, std::string_view what, std::string_view id) {
  // Blank comes first, so that " " is reported as blank and not as padded.
  if (base::TrimSpace(id).empty()) return Fault(file, line, "blank " + std::string(what));
  if (base::TrimSpace(id) != id) {
    return Fault(file, line, std::string(what) + " with surrounding blanks");
  }
  return base::Ok();
}

// Looks at every column of a model row, the display name included, and reports the first field
// with a star. Provider rows are held to this in their remote id only.
base::Status CheckNoStar(std::string_view file, const Line& line) {
  for (const auto field : line.fields) {
    if (field.find('*') != std::string_view::npos) {
      return Fault(file, line.number, "\"*\" in \"" + std::string(field) + "\"");
    }
  }
  return base::Ok();
}

// from_chars skips no blanks and takes no "+". "12k" fails because parsing stops before the end, a
// number too large for 64 bits sets ec, and "-1" parses but is refused as negative. 0 is accepted.
base::Result<std::int64_t> Count(std::string_view file, int line, std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value < 0) {
    return Fault(file, line, "not a token count: \"" + std::string(text) + "\"");
  }
  return value;
}

// Checks the form only: a "k" followed by at least one ASCII letter or digit. Whether
// providers/hosts.h has a constant of that name is not looked up here. A literal URL fails at its
// first letter.
bool IsOrigin(std::string_view name) {
  if (name.size() < 2 || name[0] != 'k') return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// The position is the meaning: entry 0 is set 'A', entry 24 is 'Y'. models.tsv refers to sets by
// letter and kPerSet counts them in the same order, so moving an entry changes the features of
// every record with that letter. The array is built at the first call and lives until the program
// ends, so the returned reference stays good.
const std::array<std::vector<std::string_view>, kSetCount>& FeatureSets() {
  static const std::array<std::vector<std::string_view>, kSetCount> sets = {{
      {"streaming", "system_prompt", "text_input", "text_output"},
      {"system_prompt", "text_input", "text_output"},
      {"system_prompt", "text_input", "text_output", "vision"},
      {"documents", "system_prompt", "text_input", "text_output", "vision"},
      {"reasoning", "system_prompt", "text_input", "text_output"},
      {"reasoning", "streaming", "system_prompt", "text_input", "text_output"},
      {"system_prompt", "text_input", "text_output", "video_input", "vision"},
      {"audio_input", "documents", "system_prompt", "text_input", "text_output", "video_input",
       "vision"},
      {"documents", "reasoning", "system_prompt", "text_input", "text_output", "vision"},
      {"documents", "streaming", "system_prompt", "text_input", "text_output", "video_input",
       "vision"},
      {"reasoning", "system_prompt", "text_input", "text_output", "vision"},
      {"audio_input", "audio_output", "system_prompt", "text_input", "text_output"},
      {"image_output", "system_prompt", "text_input", "text_output", "vision"},
      {"image_output", "streaming", "text_input"},
      {"audio_output", "system_prompt", "text_input", "text_output", "vision"},
      {"documents", "reasoning", "system_prompt", "text_input", "text_output"},
      {"audio_input", "system_prompt", "text_input", "text_output", "video_input", "vision"},
      {"documents", "image_output", "system_prompt", "text_input", "text_output", "vision"},
      {"json_mode", "streaming", "structured_output", "system_prompt", "text_input", "text_output",
       "tool_calls"},
      {"audio_input", "streaming", "text_output"},
      {"audio_input", "system_prompt", "text_input", "text_output"},
      {"documents", "streaming", "text_output", "vision"},
      {"audio_input", "documents", "system_prompt", "text_input", "text_output", "vision"},
      {"documents", "system_prompt", "text_input", "text_output", "video_input", "vision"},
      {"audio_input", "documents", "image_output", "system_prompt", "text_input", "text_output",
       "video_input", "vision"},
  }};
  return sets;
}

base::Result<std::vector<ProviderRow>> ParseProviders(std::string_view file,
                                                      std::string_view text) {
  const auto lines = TRY(SplitTable(file, text, 6));
  std::vector<ProviderRow> rows;
  for (const auto& line : lines) {
    const auto& f = line.fields;
    TRY(CheckId(file, line.number, "remote id", f[0]));
    if (f[0].find('*') != std::string_view::npos) return Fault(file, line.number, "\"*\" in id");
    // Negating "<" refuses equal ids along with smaller ones, so each remote id can occur only
    // once.
    if (!rows.empty() && !(rows.back().remote_id < f[0])) {
      return Fault(file, line.number,
                   "\"" + std::string(f[0]) + "\" out of byte order or repeated");
    }
    for (const auto origin : {f[2], f[4]}) {
      if (!IsOrigin(origin)) {
        return Fault(file, line.number, "not a hosts constant: \"" + std::string(origin) + "\"");
      }
    }
    // The fields are copied into strings here, so the rows do not depend on the table text once
    // parsing is done.
    rows.push_back({std::string(f[0]), std::string(f[1]), std::string(f[2]), std::string(f[3]),
                    std::string(f[4]), std::string(f[5])});
  }
  return rows;
}

// Stops at the first fault and returns no partial rows. Within a row the ids are checked first,
// then stars, counts, set letter and finally the order, so a row with several faults reports the
// earliest of these.
base::Result<std::vector<ModelRow>> ParseModels(std::string_view file, std::string_view text) {
  const auto lines = TRY(SplitTable(file, text, 10));
  std::vector<ModelRow> rows;
  for (const auto& line : lines) {
    const auto& f = line.fields;
    TRY(CheckId(file, line.number, "remote id", f[0]));
    TRY(CheckId(file, line.number, "model id", f[1]));
    TRY(CheckNoStar(file, line));
    ModelRow row;
    row.remote_id = std::string(f[0]);
    row.model_id = std::string(f[1]);
    row.context = TRY(Count(file, line.number, f[2]));
    row.output = TRY(Count(file, line.number, f[3]));
    // The size is tested first, so f[4][0] is read only when there is a character. 'A' + 25 is 'Z'
    // and lies outside, leaving 'Y' as the last letter. CheckTotals indexes its arrays with this
    // letter unchecked.
    if (f[4].size() != 1 || f[4][0] < 'A' || f[4][0] >= 'A' + kSetCount) {
      return Fault(file, line.number, "no feature set \"" + std::string(f[4]) + "\"");
    }
    row.set = f[4][0];
    row.provider_model_id = std::string(f[5]);
    row.updated_at = std::string(f[6]);
    row.last_verified_at = std::string(f[7]);
    row.family = std::string(f[8]);
    row.name = std::string(f[9]);
    // The model id decides only when the remote ids are equal. Equal pairs are let through, unlike
    // in ParseProviders, so adjacent twins survive. The comparison goes by unsigned byte value,
    // regardless of locale.
    if (!rows.empty() && std::tie(row.remote_id, row.model_id) <
                             std::tie(rows.back().remote_id, rows.back().model_id)) {
      return Fault(file, line.number,
                   "\"" + row.remote_id + "\" \"" + row.model_id + "\" out of byte order");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace providers::catalogue
