/*
 * Checks placeholder extraction, template filling, description cutting and folder loading. The
 * first three work on plain strings. The last writes files below a TestHome, loads them into a
 * Registries and an event log of its own rather than the process-wide ones, and then inspects the
 * stored prompts, a handler's result and the queued events.
 */
#include "registrymanager/prompt_templates.h"

#include <gtest/gtest.h>

#include "base/path.h"
#include "registrymanager/testing/test_home.h"

namespace registrymanager {
namespace {

using testing::TestHome;

std::vector<std::string> Names(const std::vector<schemas::MCPToolParam>& params) {
  std::vector<std::string> out;
  for (const auto& p : params)
    out.push_back(p.name);
  return out;
}

TEST(PromptTemplates, PlaceholdersBecomeRequiredParametersInOrderOfFirstUse) {
  // A name must start with a letter or underscore and touch the braces on both sides, so of the
  // four candidates in the third case only "_ok9" counts.
  const struct {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"no placeholders", {}},
      {"{{b}} then {{a}} then {{b}}", {"b", "a"}},
      {"{{ spaced }} {{1x}} {{_ok9}} {{x-y}}", {"_ok9"}},
      {"{{{{inner}}}}", {"inner"}},
  };
  for (const auto& c : cases) {
    auto params = ExtractTemplateParams(c.text);
    EXPECT_EQ(Names(params), c.want) << c.text;
    for (const auto& p : params) {
      EXPECT_TRUE(p.required);
      EXPECT_EQ(p.description, p.name);
    }
  }
}

TEST(PromptTemplates, FillingIsOnePassAndLiteral) {
  EXPECT_EQ(FillTemplate("{{a}} and {{a}} and {{ a }} and {{missing}}", {{"a", "X"}}),
            "X and X and {{ a }} and {{missing}}");
  // A value holding another argument's placeholder is never filled again,
  // whatever the order of the arguments.
  EXPECT_EQ(FillTemplate("{{a}}/{{b}}", {{"a", "{{b}}"}, {"b", "{{a}}"}}), "{{b}}/{{a}}");
  EXPECT_EQ(FillTemplate("{{not a param}}", {{"not a param", "ok"}}), "ok");
  EXPECT_EQ(FillTemplate("{{{x}}", {{"x", "1"}}), "{1");
}

TEST(PromptTemplates, DescriptionIsTheFirstNonBlankLineCutAt200Bytes) {
  EXPECT_EQ(FirstLine("\n  \n  Summarise {{text}}  \nmore"), "Summarise {{text}}");
  EXPECT_EQ(FirstLine(std::string(300, 'x')), std::string(200, 'x') + "\u2026");
  EXPECT_EQ(FirstLine(std::string(9, '\n') + "tenth\nelse"), "tenth\nelse")
      << "the tenth piece holds the rest of the text";
  EXPECT_EQ(FirstLine(" \n\t"), "");
}

TEST(PromptTemplates, LoadingAFolderRegistersPromptFiles) {
  TestHome home;
  const std::string dir = home.path() + "/Prompts";
  ASSERT_TRUE(base::MakeDirs(dir, 0750).ok());
  // ASSERT_TRUE returns from the lambda only, so after a failed write the test is marked failed
  // but its body goes on.
  auto write = [&](const std::string& name, const std::string& text) {
    ASSERT_TRUE(base::WriteFile(dir + "/" + name, text, 0644).ok());
  };
  // This file and the next differ in case alone, so the test needs a file system that tells them
  // apart. 'T' sorts before 't', which makes this one the winner.
  write("Notes.TXT", "Take notes on {{topic}} for {{who}}\nabout {{topic}}");
  write("Notes.txt", "the second one loses");
  write("readme.txt", "not a prompt");
  write("README.TXT", "not a prompt");
  write("notes.md", "not a prompt");
  write("Empty.txt", "  \n ");
  write("a.b.txt", "dotted");
  // The name passes the ".txt" test, so only the directory check keeps this from being read as a
  // file.
  ASSERT_TRUE(base::MakeDirs(dir + "/folder.txt", 0750).ok());

  auditmanager::EventLog log;
  Registries registries(log);
  LoadPromptsFromDir(dir, registries, log);

  auto prompts = registries.prompt_registry.With([](const auto& m) { return m; });
  // Of the eight entries, two read-me files, one other extension, one duplicate, one blank file
  // and one folder drop out.
  ASSERT_EQ(prompts.size(), 2u);
  const auto& notes = prompts.at("Notes");
  EXPECT_EQ(notes.title, "Notes");
  EXPECT_EQ(notes.description, "Take notes on {{topic}} for {{who}}");
  EXPECT_EQ(Names(notes.parameters), (std::vector<std::string>{"topic", "who"}));
  // An empty gene_file marks the prompt as not coming from a gene, so registration by file order
  // will not replace it.
  EXPECT_TRUE(notes.gene_file.empty());
  EXPECT_TRUE(prompts.contains("a.b"));

  // "who" is not supplied, so its placeholder stays in the text while both uses of "topic" are
  // filled.
  auto result = notes.handler(base::Background(),
                              base::Json{{"name", "Notes"}, {"arguments", {{"topic", "owls"}}}});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result,
            base::Json::parse(R"({"messages":[{"role":"user","content":{"type":"text",)"
                              R"("text":"Take notes on owls for {{who}}\nabout owls"}}]})"));

  std::vector<std::string> messages;
  for (const auto& e : log.Queued("registrymanager"))
    messages.push_back(e.message);
  EXPECT_NE(
      std::find(messages.begin(), messages.end(), "prompt name already registered, skipping file"),
      messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "skipping empty prompt file"),
            messages.end());
  // The summary is logged after the loop, so it follows the warnings about single files.
  EXPECT_EQ(messages.back(), "loaded prompts from disk");

  auditmanager::EventLog missing_log;
  LoadPromptsFromDir(dir + "/missing", registries, missing_log);
  ASSERT_EQ(missing_log.Queued("registrymanager").size(), 1u);
  EXPECT_EQ(missing_log.Queued("registrymanager")[0].message, "could not read prompts directory");
}

}  // namespace
}  // namespace registrymanager
