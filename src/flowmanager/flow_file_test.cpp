/*
 * Tests the reading and writing of flow files through ParseFlowDocument and WriteFlowDocument,
 * often by reading a text and writing it back. Fixtures come from the source tree, found through
 * ORLUNE_SOURCE_DIR or, when that is unset, from the working directory. Several expected texts
 * spell out the written form to the byte, so a change of member order, indent or escaping shows up
 * here. The bounds are tested on generated texts, since they need thousands of records.
 */
#include "flowmanager/flow_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "flowmanager/flow_bounds.h"
#include "schemas/base64.h"

namespace flowmanager {
namespace {

std::string ReadSourceFile(const std::string& relative) {
  const char* root = std::getenv("ORLUNE_SOURCE_DIR");
  // Binary mode keeps the bytes as they are on disk, which the byte comparisons below need. A file
  // that cannot be opened gives an empty string rather than an error.
  std::ifstream in(std::string(root != nullptr ? root : ".") + "/" + relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Fixture(const std::string& name) {
  return ReadSourceFile("src/flowmanager/testdata/flows/" + name);
}

FlowStorageFormat Parse(std::string_view text) {
  auto flow = ParseFlowDocument(text);
  EXPECT_TRUE(flow.ok()) << flow.error().message();
  // A failed read is recorded above without ending the test, so there has to be something to
  // return: an empty record, with no blocks to index into.
  return flow.ok() ? std::move(*flow) : FlowStorageFormat{};
}

TEST(FlowFile, FixturesWriteBackByteForByte) {
  // relay and echo hold null input and output lists beside empty ones.
  for (const char* name :
       {"greeting.orlune.gene.flow", "untitled.orlune.gene.flow", "review.orlune.gene.flow",
        "relay.orlune.gene.flow", "echo.orlune.gene.flow"}) {
    // The fixtures must themselves be in the written form, with two-space indent and no newline at
    // the end. An editor that adds a final newline to one of them makes this test fail.
    const std::string text = Fixture(name);
    // Tells a fixture that was not found from one that is written back differently.
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_EQ(WriteFlowDocument(Parse(text)), text) << name;
  }
}

// The greeting fixture is the document the "flows" test gene carries, so the
// engine and the gene runtime are tested on the same file.
TEST(FlowFile, GreetingFixtureIsTheFlowsGenesDocument) {
  const std::string source = ReadSourceFile("tests/genes/flows/assembly/flows.ts");
  // Searched for literally, so the declaration in flows.ts has to keep this spacing and its double
  // quote.
  const std::string marker = "FlowDefinition = \"";
  const std::size_t start = source.find(marker);
  ASSERT_NE(start, std::string::npos);
  const std::size_t begin = start + marker.size();
  // Base64 has no quote character, so the next quote after the marker ends the literal.
  auto document = schemas::DecodeBase64(source.substr(begin, source.find('"', begin) - begin));
  ASSERT_TRUE(document.ok());
  // A change to the greeting fixture therefore needs the literal in flows.ts encoded anew.
  EXPECT_EQ(std::string(document->begin(), document->end()), Fixture("greeting.orlune.gene.flow"));
}

TEST(FlowFile, ReadsTheStoredForm) {
  FlowStorageFormat flow = Parse(Fixture("review.orlune.gene.flow"));
  EXPECT_EQ(flow.name, "Review <draft> & publish");
  // Fatal, because the indexes 1 and 2 below need three blocks.
  ASSERT_EQ(flow.blocks.size(), 3u);

  const StorageBlockType& reviewer = flow.blocks[1];
  EXPECT_EQ(reviewer.type, "LLM Block");
  EXPECT_EQ(reviewer.client_provider, "Local");
  ASSERT_TRUE(reviewer.parameters.is_object());
  // Free-form numbers arrive as floats, whole or not.
  const ParamsPtr loose = LooseParameters(reviewer.parameters);
  // Looks at the held type and not just the value: a whole number must not arrive as an integer.
  EXPECT_NE(Find(*loose, "retries")->get_if<double>(), nullptr);
  EXPECT_EQ(*Find(*loose, "temperature"), Value(0.7));
  ASSERT_EQ(reviewer.tool_configs.size(), 2u);
  ASSERT_NE(reviewer.tool_configs[0].permission, nullptr);
  EXPECT_EQ(reviewer.tool_configs[0].permission->port_allowlist, (IntList{443}));
  EXPECT_EQ(reviewer.tool_configs[0].permission->param_constraints.at("path").max_length, 200);
  // A tool without a permission of its own reads as null, not as an empty permission.
  EXPECT_EQ(reviewer.tool_configs[1].permission, nullptr);
  EXPECT_EQ(reviewer.tools, (TextList{"Orlune_fetch", "Orlune_note"}));

  // An empty object stays an object; the greeting flow below has the other case, parameters that
  // are null.
  EXPECT_EQ(flow.blocks[2].parameters, base::OrderedJson::object());
  EXPECT_EQ(flow.connections[1].type, ConnectionTypeLLMComplete);
  // A connection without targets is read and kept.
  EXPECT_EQ(flow.connections[2].to_blocks, TextList{});
  ASSERT_TRUE(flow.studio.has_value());
  EXPECT_TRUE(flow.studio->layout->contains("viewport"));
  ASSERT_EQ(flow.providers.size(), 1u);
  EXPECT_EQ(flow.providers[0].headers.at("X-Trace"), "on");
  ASSERT_NE(flow.default_tool_permission, nullptr);
  EXPECT_EQ(flow.default_tool_permission->ip_denylist, (TextList{"10.0.0.0/8"}));

  // The greeting fixture covers the absent parts: null parameters, no providers and no studio
  // record.
  FlowStorageFormat greeting = Parse(Fixture("greeting.orlune.gene.flow"));
  EXPECT_TRUE(greeting.blocks[0].parameters.is_null());
  EXPECT_TRUE(greeting.providers.empty());
  EXPECT_FALSE(greeting.studio.has_value());
}

TEST(FlowFile, MemberNamesMatchWithoutCaseAndNullListsReadEmpty) {
  FlowStorageFormat flow = Parse(R"({
    "NAME": "Shout", "Description": "d",
    "BLOCKS": [{"Name": "in", "TYPE": "Input Channel Block", "Parameters": {"Max_Size": 5}}],
    "inputs": null, "outputs": null, "providers": null, "Default_Tool_Permission": {"PORT_DENYLIST": [25]}
  })");
  EXPECT_EQ(flow.name, "Shout");
  EXPECT_EQ(flow.description, "d");
  ASSERT_EQ(flow.blocks.size(), 1u);
  EXPECT_EQ(flow.blocks[0].name, "in");
  EXPECT_EQ(flow.blocks[0].type, "Input Channel Block");
  // Keys inside free-form objects are data and keep their case.
  EXPECT_TRUE(flow.blocks[0].parameters.contains("Max_Size"));
  EXPECT_TRUE(flow.inputs.empty());
  // The text has no connections member at all. No flag records that, so the list is written as []
  // below, while the null inputs and outputs come back as null.
  EXPECT_TRUE(flow.connections.empty());
  ASSERT_NE(flow.default_tool_permission, nullptr);
  EXPECT_EQ(flow.default_tool_permission->port_denylist, (IntList{25}));
  // Written back in the canonical form, the null lists as null.
  EXPECT_EQ(WriteFlowDocument(flow),
            "{\n  \"name\": \"Shout\",\n  \"description\": \"d\",\n  \"version\": \"\",\n"
            "  \"blocks\": [\n    {\n      \"name\": \"in\",\n      \"description\": \"\",\n"
            "      \"type\": \"Input Channel Block\",\n      \"parameters\": {\n"
            "        \"Max_Size\": 5\n      }\n    }\n  ],\n  \"connections\": [],\n"
            "  \"inputs\": null,\n  \"outputs\": null,\n  \"providers\": null,\n"
            "  \"default_tool_permission\": {\n    \"port_denylist\": [\n      25\n    ]\n  }\n}");
}

TEST(FlowFile, WritingKeepsParameterOrderSortsTheLayoutAndEscapesHtml) {
  FlowStorageFormat flow;
  // The last three bytes are U+2028 in UTF-8, a line separator that has to be written as an
  // escape, as <, > and & are.
  flow.name = "a<b & c>\xE2\x80\xA8";
  StorageBlockType block;
  block.name = "only";
  block.type = "Emit Block";
  block.parameters = base::OrderedJson::object();
  // Put in an order that is not alphabetical, so that sorting anywhere on the way would show. The
  // nested object with y before x does the same one level down.
  block.parameters["zeta"] = 1;
  block.parameters["alpha"] = 2.5;
  block.parameters["Beta"] = {{"y", "<"}, {"x", nullptr}};
  flow.blocks.push_back(block);
  // Given as b, then A; the layout is written by key bytes, and 'A' (0x41) comes before 'b'
  // (0x62). The doubles 1.0 and 2.0 come out as 1 and 2.
  flow.studio = StudioStorageFormat{std::make_shared<ValueMap>(ValueMap{{"b", 1.0}, {"A", 2.0}})};
  const std::string text = WriteFlowDocument(flow);
  EXPECT_NE(text.find(R"("name": "a\u003cb \u0026 c\u003e\u2028")"), std::string::npos) << text;
  // A stored block with nothing else set has exactly these four members.
  EXPECT_NE(text.find("      \"name\": \"only\",\n      \"description\": \"\",\n"
                      "      \"type\": \"Emit Block\",\n      \"parameters\": {\n"
                      "        \"zeta\": 1,\n        \"alpha\": 2.5,\n        \"Beta\": {\n"
                      "          \"y\": \"\\u003c\",\n          \"x\": null\n"
                      "        }\n      }\n    }"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"layout\": {\n      \"A\": 2,\n      \"b\": 1\n    }"), std::string::npos)
      << text;
  EXPECT_NE(text.back(), '\n');
}

TEST(FlowFile, ParametersKeepFileOrderAndWholeNumbersLoseTheirFraction) {
  const std::string text = R"({"blocks": [{"name": "e", "type": "Emit Block",)"
                           R"( "parameters": {"z": 3.0, "a": [1.50, {"q": 2, "b": null}]}}]})";
  FlowStorageFormat flow = Parse(text);
  ASSERT_EQ(flow.blocks.size(), 1u);
  // z stays ahead of a, 3.0 loses its fraction, 1.50 becomes 1.5, and the null inside the nested
  // object is kept.
  EXPECT_EQ(base::ToJsonText(flow.blocks[0].parameters), R"({"z":3,"a":[1.5,{"q":2,"b":null}]})");
  // Written and read again, the parameters are what they were.
  FlowStorageFormat again = Parse(WriteFlowDocument(flow));
  // Compares the written texts, which covers member order as well as values.
  EXPECT_EQ(WriteFlowDocument(again), WriteFlowDocument(flow));
}

TEST(FlowFile, RefusesMembersOfTheWrongKind) {
  // The first eight texts are valid JSON and fail while the record is filled, each through a value
  // of the wrong kind; 20007.5 fails for its fraction. The last one breaks off and fails in the
  // parser.
  for (const char* text : {
           R"({"name": 5})",
           R"({"blocks": {}})",
           R"({"blocks": [{"parameters": []}]})",
           R"({"connections": [{"type": 20007.5}]})",
           R"({"connections": [{"to_blocks": "b"}]})",
           R"({"default_tool_permission": {"port_allowlist": "80"}})",
           R"({"studio": {"layout": 3}})",
           R"([])",
           R"({"name": )",
       }) {
    EXPECT_FALSE(ParseFlowDocument(text).ok()) << text;
  }
}

// A document of `blocks` blocks and of `connections` connections of `targets` targets each,
// under the member names given.
std::string SizedFlow(std::size_t blocks, std::size_t connections, std::size_t targets,
                      std::string_view blocks_key = "blocks") {
  std::string text = R"({"name": "Sized", ")" + std::string(blocks_key) + R"(": [)";
  for (std::size_t i = 0; i < blocks; ++i) {
    // The brackets nested in the parameters, and the "]" inside a string, check that counting
    // skips a whole block and does not end the list early. The std::string is needed because two
    // character pointers cannot be added.
    text += (i > 0 ? ", " : "") + std::string(R"({"name": "b)") + std::to_string(i) +
            R"(", "type": "Input Channel Block", "parameters": {"list": [1, {"x": "]"}]}})";
  }
  text += R"(], "connections": [)";
  for (std::size_t i = 0; i < connections; ++i) {
    // Spelled in mixed case on purpose: the targets are counted only if the name matches without
    // regard to case. The target b1 need not exist, as reading does not look block names up.
    text += (i > 0 ? ", " : "") + std::string(R"({"from_block": "b0", "To_Blocks": [)");
    for (std::size_t t = 0; t < targets; ++t)
      text += t > 0 ? ", \"b1\"" : "\"b1\"";
    text += R"(], "type": 20007})";
  }
  return text + "]}";
}

TEST(FlowFile, RefusesFlowsPastTheBoundsOfBlocksAndConnections) {
  // The numbers are written out rather than built from the constants, so changing a bound means
  // changing these texts too.
  const std::string blocks_error = "flow holds more than 5000 blocks";
  const std::string connections_error = "flow holds more than 50000 connections";
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: read
  };
  // Both sides of each bound are covered: 5000 blocks pass and 5001 do not. With 50000 connections
  // of one target each, both counters end exactly on the bound and still pass. In the last bounds
  // case each of two connections has 25001 targets, within the bound alone, but the count runs on
  // across records to 50002.
  const Case cases[] = {
      {"at the block bound", SizedFlow(kMaxFlowBlocks, 1, 1), ""},
      {"one block past it", SizedFlow(kMaxFlowBlocks + 1, 0, 0), blocks_error},
      {"a hundred thousand blocks", SizedFlow(100000, 0, 0), blocks_error},
      {"the member in other letters", SizedFlow(kMaxFlowBlocks + 1, 0, 0, "BLOCKS"), blocks_error},
      {"at the connection bound", SizedFlow(2, kMaxFlowConnections, 1), ""},
      {"one connection past it", SizedFlow(2, kMaxFlowConnections + 1, 1), connections_error},
      {"targets of one connection past it", SizedFlow(2, 1, kMaxFlowConnections + 1),
       connections_error},
      {"targets of all connections past it", SizedFlow(2, 2, kMaxFlowConnections / 2 + 1),
       connections_error},
      // Texts the counting passes over: the parse says what is wrong with them.
      {"not JSON", "{\"blocks\": [", "invalid JSON at line 1, column 13"},
      {"not an object", "[1]", "cannot decode array into a record"},
  };
  for (const Case& c : cases) {
    auto flow = ParseFlowDocument(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(flow.ok()) << c.name << ": " << flow.error().message();
    } else {
      // Fatal, so that the error is not asked of a result that holds a flow.
      ASSERT_FALSE(flow.ok()) << c.name;
      EXPECT_EQ(flow.error().message(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace flowmanager
