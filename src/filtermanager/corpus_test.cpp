// Precision and recall of the nine types that flows redact by default, over a labelled
// corpus of sentences in five languages (testdata/make_corpus.mjs writes it). The figures
// may only rise: a type that falls below testdata/corpus_baseline.json fails the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "base/json.h"
#include "filtermanager/name_filter.h"
#include "filtermanager/service.h"
#include "filtermanager/testing/mixed_text.h"

namespace filtermanager {
namespace {

// A range from `start` up to but not including `end`, in the same units as Span, because the two
// are compared directly.
struct Labelled {
  std::string type;
  std::size_t start, end;
};

struct Sentence {
  std::string text;
  std::vector<Labelled> spans;
};

// A file that cannot be opened gives an empty string, not an error; the checks on the corpus size
// and the parsed baseline have to catch that.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Without the environment variable the path is relative to the working directory, which must then
// be the source root.
std::string TestData(const std::string& name) {
  const char* source = std::getenv("ORLUNE_SOURCE_DIR");
  return std::string(source != nullptr ? source : ".") + "/src/filtermanager/testdata/" + name;
}

// Finds and labels have separate hit counts because they need not pair up. One label overlapped by
// two finds adds 2 to detected_hit but 1 to labels_hit; a single counter would give a recall of 2.
struct Tally {
  int detected = 0, labels = 0;
  int detected_hit = 0, labels_hit = 0;  // same type, overlapping range
  int detected_exact = 0, labels_exact = 0;
  // With nothing found there is no false find, so the result is 1 and not a division by zero. The
  // cast applies before the division, so 8 hits of 10 give 0.8 and not 0.
  double Precision(bool exact = false) const {
    return detected == 0 ? 1.0 : double(exact ? detected_exact : detected_hit) / detected;
  }
  double Recall(bool exact = false) const {
    return labels == 0 ? 1.0 : double(exact ? labels_exact : labels_hit) / labels;
  }
};

// Loads the corpus and the baseline, filters each sentence, tallies finds against labels by type
// and compares the totals with the floors. The tallies run over the whole corpus, so a sentence
// with many spans weighs more than one with few.
TEST(CorpusTest, PrecisionAndRecallStayAtTheBaseline) {
  std::vector<Sentence> corpus;
  std::istringstream lines(Slurp(TestData("corpus.jsonl")));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    auto json = base::ParseJson(line);
    ASSERT_TRUE(json.ok()) << line;
    Sentence s{(*json)["text"].get<std::string>(), {}};
    for (const auto& span : (*json)["spans"])
      s.spans.push_back({span["type"], span["start"], span["end"]});
    corpus.push_back(std::move(s));
  }
  // A missing or truncated corpus would leave tallies empty, and empty tallies score 1, so the
  // size is checked first.
  ASSERT_GE(corpus.size(), 900u);
  auto baseline = base::ParseJson(Slurp(TestData("corpus_baseline.json")));
  ASSERT_TRUE(baseline.ok());

  FilterService service;
  service.registry.Register(std::string(kTypePersonName), NewPersonNameFilterWithNER());
  auto policy = std::make_shared<Policy>("corpus");
  for (const char* type : testdata::kCorpusTypes)
    policy->EnableFilter(type, std::make_shared<FilterConfig>());

  // ORLUNE_CORPUS_DETAIL=1 lists every false find and every miss.
  const bool detail = std::getenv("ORLUNE_CORPUS_DETAIL") != nullptr;
  std::map<std::string, Tally> tallies;
  for (const Sentence& s : corpus) {
    auto result = service.FilterWithDocument(policy, "corpus", "", s.text);
    ASSERT_TRUE(result.ok()) << s.text;
    // Ranges that merely touch do not overlap: for 0-5 and 5-9 the second comparison is 5 < 5,
    // which is false.
    const auto overlaps = [](const Span& d, const Labelled& l) {
      return d.start < l.end && l.start < d.end;
    };
    const auto same = [](const Span& d, const Labelled& l) {
      return d.start == l.start && d.end == l.end;
    };
    // This pass asks of each find whether a label backs it, which gives precision. A find with the
    // right range but the wrong type counts as false for its own type, and the label it covers is
    // missed in the pass below.
    for (const Span& d : result->spans) {
      Tally& t = tallies[d.filter_type];
      ++t.detected;
      bool hit = false, exact = false;
      for (const Labelled& l : s.spans) {
        if (l.type != d.filter_type) continue;
        hit = hit || overlaps(d, l);
        exact = exact || same(d, l);
      }
      t.detected_hit += hit;
      t.detected_exact += exact;
      if (detail && !hit)
        std::printf("false %s [%s] in: %s\n", d.filter_type.c_str(), d.text.c_str(),
                    s.text.c_str());
    }
    // The reverse pass asks of each label whether a find reaches it, which gives recall.
    for (const Labelled& l : s.spans) {
      Tally& t = tallies[l.type];
      ++t.labels;
      bool hit = false, exact = false;
      for (const Span& d : result->spans) {
        if (l.type != d.filter_type) continue;
        hit = hit || overlaps(d, l);
        exact = exact || same(d, l);
      }
      t.labels_hit += hit;
      t.labels_exact += exact;
      if (detail && !hit) std::printf("missed %s in: %s\n", l.type.c_str(), s.text.c_str());
    }
  }

  std::printf("%-13s %6s %6s %9s %9s %6s %6s\n", "type", "labels", "found", "precision", "recall",
              "p-exact", "r-exact");
  for (const char* type : testdata::kCorpusTypes) {
    // A type with no finds and no labels gets a zero tally here, and so scores 1 on both figures.
    const Tally& t = tallies[type];
    std::printf("%-13s %6d %6d %9.3f %9.3f %6.3f %6.3f\n", type, t.labels, t.detected,
                t.Precision(), t.Recall(), t.Precision(true), t.Recall(true));
    const auto& floor = (*baseline)[type];
    // Ends the test before the floors are read from an entry that is not there. The comparisons
    // below use EXPECT, so one falling type does not hide the others.
    ASSERT_TRUE(floor.is_object()) << type << " has no baseline";
    // Rounding of the committed figures is allowed for.
    EXPECT_GE(t.Precision() + 1e-3, floor["precision"].get<double>()) << type;
    // A measured 0.9236 committed as 0.924 would miss its own floor without the margin. The
    // exact-range figures are printed but not compared.
    EXPECT_GE(t.Recall() + 1e-3, floor["recall"].get<double>()) << type;
  }
}

}  // namespace
}  // namespace filtermanager
