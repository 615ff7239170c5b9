// Prompts and resources served by an engine to a client over pipes.
#include "mcpservermanager/server_prompt.h"

#include <gtest/gtest.h>

#include "mcpservermanager/server_resource.h"
#include "mcpservermanager/testing/items_test_support.h"

namespace mcpservermanager {
namespace {

using base::Json;
namespace mcp = platform::mcp;
using testing::FakeGene;
using testing::Linked;
using testing::Str;

// "tone" is declared optional yet announced as required, and "extra" comes first because
// `arguments` is listed before `parameters`. An empty description is left out of the JSON.
TEST(ServerPromptTest, EveryArgumentIsAnnouncedRequired) {
  FakeGene gene;
  schemas::MCPPrompt prompt = gene.Prompt("ask", {Str("topic"), Str("tone", true)});
  prompt.parameters[0].description = "what about";
  prompt.arguments["extra"] = Str("extra");
  EXPECT_EQ(NewServerPrompt(prompt).prompt.ToJson()["arguments"], Json::parse(R"([
      {"name":"extra","required":true},
      {"name":"topic","description":"what about","required":true},
      {"name":"tone","required":true}])"));
}

// Follows a gene prompt from the client to the fake gene and back: one good call, two refusals, a
// prompt without parameters and a failing gene. The steps share one gene and one counter, so their
// order matters to the checks on the last call and on the count.
TEST(ServerPromptTest, GenePromptChecksRunsAndCounts) {
  FakeGene gene;
  Linked link;
  auto checked = NewServerPrompt(gene.Prompt("ask", {Str("topic", true), Str("tone")}));
  link.engine.AddPrompt(checked.prompt, checked.handler);
  auto open = NewServerPrompt(gene.Prompt("open"));
  link.engine.AddPrompt(open.prompt, open.handler);

  auto got = link.client->GetPrompt(base::Background(), "ask", {{"topic", "cats"}});
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, Json::parse(R"({"description":"a gene prompt",
      "messages":[{"role":"user","content":{"type":"text","text":"x"}}]})"));
  // The omitted optional "tone" reaches the gene as an empty string.
  EXPECT_EQ(gene.Calls().back().params, (schemas::CallParams{{"topic", "cats"}, {"tone", ""}}));
  EXPECT_EQ(gene.Calls().back().index, 7u);
  EXPECT_FALSE(gene.Calls().back().metadata);
  auto stats = gene.gene->prompt_stats.at("ask");
  // The counter is read through a shared pointer, so the same object can be checked again after
  // the refusals.
  EXPECT_EQ(stats->calls, 1);

  // Refusals are invalid params, whatever is wrong with the arguments.
  const std::pair<mcp::PromptArguments, const char*> refusals[] = {
      {{{"topic", "cats"}, {"mood", "x"}}, R"("issue":"unknown_parameter")"},
      {{{"tone", "dry"}}, R"("field":"topic","issue":"required")"},
  };
  // One row sends a name that was not declared, the other leaves out the required "topic". Both
  // must carry the JSON-RPC code for invalid params, -32602.
  for (const auto& [arguments, issue] : refusals) {
    auto refused = link.client->GetPrompt(base::Background(), "ask", arguments);
    ASSERT_FALSE(refused.ok());
    const std::string message = refused.error().message();
    EXPECT_EQ(message.rfind("invalid arguments for prompt ask: {", 0), 0u) << message;
    EXPECT_NE(message.find(issue), std::string::npos) << message;
    EXPECT_TRUE(message.ends_with("(code -32602)")) << message;
  }
  // Still one, because refusals return before the counted call.
  EXPECT_EQ(stats->calls, 1);
  // "open" declares no parameters, so the argument "mood" that "ask" refused is let through here.
  EXPECT_TRUE(link.client->GetPrompt(base::Background(), "open", {{"mood", "x"}}).ok());

  // The call itself works but reports failure with an empty result, which leads to the fallback
  // message.
  gene.Answer([](auto&&...) -> base::Result<schemas::OrluneToolResponse> {
    return schemas::OrluneToolResponse{false, "", ""};
  });
  auto failed = link.client->GetPrompt(base::Background(), "open", {});
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message().find("prompt execution failed"), std::string::npos);
}

// Both uses of "{name}" in one text are filled. In "{{name}}" only the inner braces belong to the
// placeholder, so the outer pair stays and gives "{Ann}".
TEST(ServerPromptTest, CorePromptFillsSingleBraces) {
  schemas::MCPPrompt prompt;
  prompt.name = "greet";
  prompt.description = "greets";
  prompt.prompts = {"Hello {name}, {name}!", "Bye {{name}}", "no args"};
  auto result = buildCorePromptResult(prompt, {{"name", "Ann"}});
  EXPECT_EQ(result.ToJson(), Json::parse(R"({"description":"greets","messages":[
      {"role":"user","content":{"type":"text","text":"Hello Ann, Ann!"}},
      {"role":"user","content":{"type":"text","text":"Bye {Ann}"}},
      {"role":"user","content":{"type":"text","text":"no args"}}]})"));
  // Without stored texts the result has no messages, and that is not an error.
  prompt.prompts.clear();
  EXPECT_TRUE(buildCorePromptResult(prompt, {}).messages.empty());
}

// Reads a resource at a fixed address and one behind a template, both through the same fake gene.
// It checks what the gene is given, which MIME type comes back and how a failing gene is reported.
TEST(ServerResourceTest, GeneResourceGetsTheUriAndAnswersItsData) {
  FakeGene gene;
  Linked link;
  auto fixed = NewServerResource(gene.Resource("notes", "orlune-resource:///notes"));
  link.engine.AddResource(fixed.resource, fixed.handler);
  // Has a template in place of a fixed address, and a MIME type of its own to set against the
  // default of "notes".
  schemas::MCPResource templated = gene.Resource("page", "", "pages://{name}");
  templated.mime_type = "text/markdown";
  auto page = NewServerResource(templated);
  ASSERT_TRUE(
      link.engine
          .AddResourceTemplate({.uri_template = "pages://{name}", .name = "page"}, page.handler)
          .ok());

  // "notes" comes back as application/json, the type used when a resource names none.
  auto read = link.client->ReadResource(base::Background(), "orlune-resource:///notes");
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(*read, Json::parse(R"({"contents":[{"uri":"orlune-resource:///notes",
      "mimeType":"application/json","text":"x"}]})"));
  EXPECT_EQ(gene.Calls().back().params,
            (schemas::CallParams{{"__uri", "orlune-resource:///notes"}}));
  EXPECT_EQ(gene.Calls().back().index, 9u);

  auto from_template = link.client->ReadResource(base::Background(), "pages://intro");
  ASSERT_TRUE(from_template.ok());
  EXPECT_EQ((*from_template)["contents"][0]["mimeType"], "text/markdown");
  EXPECT_EQ(gene.Calls().back().params,
            (schemas::CallParams{{"name", "intro"}, {"__uri", "pages://intro"}}));
  // The gene has run twice by now, but "page" counts one: the reads are counted per resource.
  EXPECT_EQ(gene.gene->resource_stats.at("page")->calls, 1);

  gene.Answer([](auto&&...) -> base::Result<schemas::OrluneToolResponse> {
    return schemas::OrluneToolResponse{false, "", ""};
  });
  auto failed = link.client->ReadResource(base::Background(), "orlune-resource:///notes");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message().find("resource execution failed"), std::string::npos);
}

// Calls the parameter conversion and the handler directly, without a client.
TEST(ServerResourceTest, RequestParamsAndEntriesWithoutGene) {
  platform::mcp::ReadResourceRequest req;
  req.uri = "x://y";
  // The argument "__uri" collides with the reserved key on purpose: the request's own address must
  // win. The number 2 must arrive as the text "2".
  req.arguments = {{"__uri", "forged"}, {"n", 2}};
  EXPECT_EQ(resourceRequestToParams(req), (schemas::CallParams{{"__uri", "x://y"}, {"n", "2"}}));

  schemas::MCPResource builtin;
  builtin.name = "plain";
  builtin.uri = "plain://r";
  auto built = NewServerResource(builtin);
  // The null in the context does no harm here, since the handler of an entry without gene ignores
  // both of its arguments.
  auto r = built.handler(platform::mcp::RequestContext(base::Background(), nullptr), req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "resource handler not defined");
}

}  // namespace
}  // namespace mcpservermanager
