/*
 * Checks the catalogue code from three sides: the display-name rule, the two table parsers, and
 * the totals. The parser tests feed small tables written in place and compare whole fault
 * messages, so a change of wording or line number in the parsers shows up here. The totals tests
 * read the real tables from the source tree, first as they stand and then with one deliberate
 * change per case. Their expected figures therefore follow both the tables and the constants in
 * catalogue_totals.cpp, and have to be updated along with them.
 */
#include "providers/catalogue/catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/path.h"

namespace providers::catalogue {
namespace {

// Only "-" and "_" split an id. "/", "." and ":" stay inside a piece, which is why
// "fireworks/models/flux" gets a single capital and "4o:extended" is one piece. A piece that
// starts with a digit has no letter to raise and stays as it is.
TEST(DisplayName, FollowsTheRule) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fireworks/models/flux-1-dev-fp8", "Fireworks/models/flux 1 DEV Fp8"},
      {"gemma-3-12b-it:free", "Gemma 3 12b It:free"},  // "it:free" is no listed word
      {"llemma_7b", "Llemma 7b"},
      {"FLUX.1-Kontext-dev", "FLUX.1 Kontext DEV"},
      {"gen_fill", "GEN Fill"},
      {"Qwen3-Max", "Qwen3 Max"},  // listed words match in lower case only
      {"gpt-5.1-codex-max", "GPT 5.1 Codex MAX"},
      {"o1-pro", "O1 PRO"},
      {"gpt-4o:extended", "GPT 4o:extended"},
      {"gpt-oss-120b:free", "GPT OSS 120b:free"},
  };
  for (const auto& [id, want] : cases)
    EXPECT_EQ(DisplayName(id), want) << id;
}

// One full row of ten columns; the last two, family and display name, are empty. The
// provider_model_id is built from both ids, so a bad character in the model id appears in two
// columns.
std::string ModelLine(std::string remote, std::string model, std::string set = "B") {
  return remote + "\t" + model + "\t128000\t4096\t" + set + "\t" + remote + "/" + model +
         "\t2026-04-06T09:00:10Z\t2026-03-12T14:49:49Z\t\t\n";
}

// The comment line is skipped, and the twins pass because equal keys may stand side by side. Set
// "B" before "A" shows that the letter plays no part in the order and that rows keep their place.
// An id sorts before any longer id it begins, so "gpt-4", "gpt-4o", "gpt-4o:extended" is rising.
TEST(ParseModels, AcceptsSortedRowsWithAdjacentTwins) {
  const std::string text = "# remote_id\tmodel_id\n" + ModelLine("deepseek", "deepseek-chat") +
                           ModelLine("deepseek", "deepseek-chat", "A") +
                           ModelLine("openai", "gpt-4") + ModelLine("openai", "gpt-4o") +
                           ModelLine("openai", "gpt-4o:extended");
  const auto rows = ParseModels("models.tsv", text);
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 5u);
  EXPECT_EQ((*rows)[1].set, 'A');
  EXPECT_EQ((*rows)[4].provider_model_id, "openai/gpt-4o:extended");
}

TEST(ParseModels, RefusesWhatWouldBreakTheRegistry) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"misordered row", ModelLine("openai", "gpt-4o") + ModelLine("openai", "gpt-4"),
       "models.tsv:2: \"openai\" \"gpt-4\" out of byte order"},
      {"twins apart",
       ModelLine("openai", "gpt-4") + ModelLine("openai", "gpt-4o") + ModelLine("openai", "gpt-4"),
       "models.tsv:3: \"openai\" \"gpt-4\" out of byte order"},
      {"case is byte order", ModelLine("openai", "gpt-4") + ModelLine("openai", "GPT-5"),
       "models.tsv:2: \"openai\" \"GPT-5\" out of byte order"},
      {"star in id", ModelLine("openai", "gpt-4*"), "models.tsv:1: \"*\" in \"gpt-4*\""},
      {"letter Z", ModelLine("openai", "gpt-4", "Z"), "models.tsv:1: no feature set \"Z\""},
      {"lower-case letter", ModelLine("openai", "gpt-4", "a"),
       "models.tsv:1: no feature set \"a\""},
      {"blank model id", ModelLine("openai", " "), "models.tsv:1: blank model id"},
      {"blank remote id", ModelLine("", "gpt-4"), "models.tsv:1: blank remote id"},
      {"padded id", ModelLine("openai", "gpt-4 "),
       "models.tsv:1: model id with surrounding blanks"},
      {"short row", "openai\tgpt-4\t1\n", "models.tsv:1: 3 columns, want 10"},
      {"negative count", "openai\tgpt-4\t-1\t0\tB\tx\tt\tt\t\t\n",
       "models.tsv:1: not a token count: \"-1\""},
      {"not UTF-8", ModelLine("openai", "gpt-\xff"), "models.tsv:0: not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = ParseModels("models.tsv", c.text);
    // Has to be an ASSERT: the next line reads error(), which needs a failed result.
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().message(), c.want);
  }
}

// The good table also shows that an empty base path is accepted and that the two origins of a
// provider may differ.
TEST(ParseProviders, WantsRisingIdsAndHostConstants) {
  const std::string openai = "openai\tOpenAI\tkOpenAI\t\tkOpenAI\t/v1/models\n";
  const std::string zhipu = "zhipu\tZhipu AI\tkZhipu\t/api\tkZhipuDocs\t/openapi.json\n";
  const auto good = ParseProviders("providers.tsv", openai + zhipu);
  ASSERT_TRUE(good.ok()) << good.error().message();
  EXPECT_EQ((*good)[1].models_origin, "kZhipuDocs");

  // The first pair is misordered and the second repeated; both give the same message because a
  // single strict comparison catches them.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {zhipu + openai, "providers.tsv:2: \"openai\" out of byte order or repeated"},
      {openai + openai, "providers.tsv:2: \"openai\" out of byte order or repeated"},
      {"openai\tOpenAI\thttps://api.openai.com\t\tkOpenAI\t/v1/models\n",
       "providers.tsv:1: not a hosts constant: \"https://api.openai.com\""},
  };
  for (const auto& [text, want] : bad) {
    const auto rows = ParseProviders("providers.tsv", text);
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().message(), want);
  }
}

struct Tables {
  std::vector<ProviderRow> providers;
  std::vector<ModelRow> models;
};

// The committed tables, as the build reads them.
Tables CommittedTables() {
  // Without the variable the tables are looked for below the working directory, so the test then
  // has to run from the source root.
  const char* source = std::getenv("ORLUNE_SOURCE_DIR");
  const std::string dir = std::string(source ? source : ".") + "/src/providers/catalogue/";
  Tables tables;
  const auto providers = base::ReadFile(dir + "providers.tsv");
  const auto models = base::ReadFile(dir + "models.tsv");
  // ASSERT_TRUE returns without a value and cannot be used in a function that returns Tables.
  // EXPECT_TRUE records the failure, and the explicit return keeps the failed results from being
  // dereferenced.
  EXPECT_TRUE(providers.ok() && models.ok()) << dir;
  if (!providers.ok() || !models.ok()) return tables;
  auto parsed_providers = ParseProviders("providers.tsv", *providers);
  auto parsed_models = ParseModels("models.tsv", *models);
  EXPECT_TRUE(parsed_providers.ok() && parsed_models.ok());
  if (parsed_providers.ok()) tables.providers = std::move(*parsed_providers);
  if (parsed_models.ok()) tables.models = std::move(*parsed_models);
  return tables;
}

TEST(CatalogueTotals, TheCommittedTablesAddUp) {
  const auto tables = CommittedTables();
  const auto totals = CheckTotals(tables.providers, tables.models);
  EXPECT_TRUE(totals.ok()) << totals.error().message();
}

// The wanted texts are fragments of one message and need not cover every difference a change
// causes. Losing the last record, for example, lowers the record count, its set, each feature of
// that set and both counts of unstated limits.
TEST(CatalogueTotals, NamesEveryDifference) {
  using testing::HasSubstr;
  struct Case {
    const char* name;
    std::function<void(Tables&)> change;
    std::vector<std::string> want;
  };
  // The record must exist, as the result of the search is dereferenced at once. For twins the
  // first one is returned, and the reference is good only while the models vector is not resized.
  auto find = [](Tables& t, std::string_view remote, std::string_view model) -> ModelRow& {
    return *std::find_if(t.models.begin(), t.models.end(), [&](const ModelRow& m) {
      return m.remote_id == remote && m.model_id == model;
    });
  };
  const std::vector<Case> cases = {
      {"last record lost",
       [](Tables& t) { t.models.pop_back(); },
       {"model records: 1041, want 1042", "set V: 0, want 1", "text_output: 1039, want 1040",
        "context 0: 670, want 671", "output 0: 764, want 765"}},
      {"a provider lost",
       [](Tables& t) { t.providers.erase(t.providers.begin()); },
       {"providers: 30, want 31"}},
      {"a set letter changed",
       [&](Tables& t) { find(t, "openrouter", "auto").set = 'B'; },
       {"set B: 302, want 301", "set Y: 0, want 1", "image_output: 7, want 8",
        "video_input: 41, want 42"}},
      {"the largest output lowered",
       [&](Tables& t) { find(t, "minimax", "minimax-01").output = 1000000; },
       {"largest output: 1000000, want 1000192"}},
      {"a group renamed",
       [](Tables& t) {
         // Moves the whole group under an id that is already in use, so the number of distinct ids
         // falls from 66 to 65 while the record count stays the same.
         for (auto& m : t.models)
           if (m.remote_id == "x-ai") m.remote_id = "z-ai";
       },
       {"remote ids: 65, want 66"}},
      {"a family dropped and a time changed",
       [&](Tables& t) {
         // The new time occurs nowhere else and the old one is still held by other records, so the
         // distinct count rises from 49 to 50.
         auto& gemma = find(t, "ollama", "gemma3");
         gemma.family.clear();
         gemma.last_verified_at = "2026-04-06T09:00:12Z";
       },
       {"records with family: 30, want 31", "last_verified_at values: 50, want 49"}},
  };
  const auto committed = CommittedTables();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that the changes do not add up.
    auto tables = committed;
    c.change(tables);
    const auto totals = CheckTotals(tables.providers, tables.models);
    ASSERT_FALSE(totals.ok());
    for (const auto& want : c.want)
      EXPECT_THAT(totals.error().message(), HasSubstr(want));
  }
}

}  // namespace
}  // namespace providers::catalogue
