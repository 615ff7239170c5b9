/*
 * Tests how InternalMCP turns plain C++ callables into tools. Registration derives an input schema
 * from the parameter types, a call binds JSON arguments to those parameters, and the return value
 * is shaped into a JSON object or an error. The Echoes fixture registers callables that mostly
 * hand back what they were bound, so the "result" of a call shows the conversion itself. The later
 * tests each build their own provider for descriptors, result shapes, metadata and refusals. Error
 * texts are compared whole, so their wording is part of what is pinned here.
 */
#include "toolmanager/internal_mcp.h"

#include <gtest/gtest.h>

#include <atomic>

namespace toolmanager {
namespace {

using base::Json;

// Fills in only the function name, which is enough for the provider to find the tool; the other
// fields keep their defaults.
schemas::Tool Named(const std::string& name) {
  schemas::Tool t;
  t.function.name = name;
  return t;
}

// Goes through CallToolInternal and not CallTool, because only the former takes metadata; most
// tests leave that as an empty object.
base::Result<Json> Call(InternalMCP& p, const std::string& name, const Json& args,
                        const Json& meta = Json::object()) {
  return p.CallToolInternal(base::Background(), Named(name), meta, args);
}

// Covers the field forms a record can have. The third argument of Field works as a tag:
// "mode,omitempty" renames and makes optional, ",omitempty" keeps the name Tags but makes it
// optional, and "-" keeps the field out of schema and output. Without a tag, the schema shows
// FilePath as filePath, while the encoded result keeps FilePath.
struct Job {
  std::string FilePath;
  std::optional<int> Limit;
  std::string Mode;
  std::vector<std::string> Tags;
  int Secret = 0;
  static auto JsonFields() {
    return std::make_tuple(Field("FilePath", &Job::FilePath), Field("Limit", &Job::Limit),
                           Field("Mode", &Job::Mode, "mode,omitempty"),
                           Field("Tags", &Job::Tags, ",omitempty"),
                           Field("Secret", &Job::Secret, "-"));
  }
};

// A provider with one echo tool per parameter type: each answers the value it was bound.
class Echoes : public ::testing::Test {
 protected:
  // Runs before each TEST_F on a new fixture object, so every test starts from a provider holding
  // just these tools.
  void SetUp() override {
    Echo<int>("int");
    Echo<std::int8_t>("i8");
    Echo<std::uint8_t>("u8");
    Echo<std::uint64_t>("u64");
    Echo<bool>("bool");
    Echo<float>("f32");
    Echo<double>("f64");
    Echo<std::string>("text");
    Echo<std::optional<int>>("opt_int");
    Echo<std::vector<int>>("list");
    Echo<std::array<int, 2>>("pair");
    Echo<Json>("any");
    // Both parameters have the same type, so position alone separates them: the first receives the
    // arguments, the last the call's metadata.
    ASSERT_TRUE(p.AddTool("map_any", "", [](const Metadata&, const Metadata& m) {
                   (void)m;
                   return 0;
                 }).ok());
    ASSERT_TRUE(p.AddTool("map_int", "", [](std::map<std::string, int> m, const Metadata&) {
                   return m;
                 }).ok());
    ASSERT_TRUE(p.AddTool("job", "", [](const Job& job, const Metadata&) { return job; }).ok());
    // Without descriptors, several parameters are named param1, param2 and so on; the trailing
    // metadata is not numbered. The returned tuple comes back as a JSON array.
    ASSERT_TRUE(p.AddTool("two_ints", "", [](int a, double b, const Metadata&) {
                   return std::make_tuple(a, b);
                 }).ok());
  }

  // T must be given explicitly, since it can't be deduced from the name. A lone parameter that is
  // neither a map nor a record appears in the schema as "value".
  template <typename T>
  void Echo(const std::string& name) {
    ASSERT_TRUE(p.AddTool(name, "", [](T value, const Metadata&) { return value; }).ok()) << name;
  }

  InternalMCP p{"internal", true};
};

// Scalars bind leniently: text that doesn't parse gives the zero value, not an error. Containers
// and records refuse an element of the wrong type, so "5" is accepted for an optional int but "2"
// inside a list fails.
TEST_F(Echoes, BindingTable) {
  struct Case {
    const char* tool;
    Json args;
    Json want;  // the bound value, or an error text
    // Decides how want is read: as the full error message when true, otherwise as the expected
    // "result".
    bool fails = false;
  };
  // Numbers and text differ when they don't fit. The number 300 is 0x12C, and its low eight bits
  // 0x2C give 44 for i8, but the text "256" gives 0 for u8 instead of wrapping. Numeric text may
  // have surrounding spaces, while " true" with a leading space is false. A lone argument is
  // accepted under another name, as with "count"; with two, neither called "value", the call
  // fails. For text, 123456 stays plain but 1000000 becomes 1e+06.
  const Case cases[] = {
      {"int", {{"value", 3.9}}, 3},
      {"int", {{"value", -3.9}}, -3},
      {"int", {{"value", " 42 "}}, 42},
      {"int", {{"value", "+7"}}, 7},
      {"int", {{"value", "4x"}}, 0},
      {"int", {{"value", true}}, 0},
      // The only argument, whatever its name.
      {"int", {{"count", 7}}, 7},
      {"int",
       {{"a", 1}, {"b", 2}},
       "argument build failed for int: missing required parameter: value",
       true},
      {"int", Json::object(), "argument build failed for int: missing required parameter: value",
       true},
      // Bits above the width are dropped; a negative number wraps for unsigned types.
      {"i8", {{"value", 300}}, 44},
      {"u8", {{"value", -1}}, 255},
      {"u8", {{"value", "256"}}, 0},
      {"u8", {{"value", "-1"}}, 0},
      {"u64", {{"value", -1}}, 18446744073709551615ull},
      {"bool", {{"value", "Yes"}}, true},
      {"bool", {{"value", "1"}}, true},
      {"bool", {{"value", " true"}}, false},
      {"bool", {{"value", 0.5}}, true},
      {"bool", {{"value", 0}}, false},
      {"bool", {{"value", Json::array()}}, false},
      {"f32", {{"value", 0.1}}, 0.1f},
      {"f64", {{"value", " 2.5e3 "}}, 2500.0},
      {"f64", {{"value", "2.5x"}}, 0.0},
      {"f64", {{"value", nullptr}}, 0.0},
      {"text", {{"value", 2}}, "2"},
      {"text", {{"value", 2.5}}, "2.5"},
      {"text", {{"value", 123456}}, "123456"},
      {"text", {{"value", 1000000}}, "1e+06"},
      {"text", {{"value", 1234567}}, "1.234567e+06"},
      {"text", {{"value", 0.00001}}, "1e-05"},
      {"text", {{"value", 0.0001}}, "0.0001"},
      {"text", {{"value", nullptr}}, "<nil>"},
      {"text", {{"value", true}}, "true"},
      {"text", {{"value", {1, "a", {2}}}}, "[1 a [2]]"},
      {"text", {{"value", {{"b", 1}, {"a", "x"}}}}, "map[a:x b:1]"},
      // An optional parameter is always present, with the zero value for null.
      {"opt_int", {{"value", nullptr}}, 0},
      {"opt_int", {{"value", "5"}}, 5},
      // Lists, maps and records go through strict JSON decoding.
      {"list", {{"value", {1, 2}}}, {1, 2}},
      {"list", {{"value", nullptr}}, Json::array()},
      {"list",
       {{"value", {1, "2"}}},
       "argument build failed for list: cannot decode string \"2\" into integer",
       true},
      {"list",
       {{"value", {1.5}}},
       "argument build failed for list: cannot decode number 1.5 into integer",
       true},
      {"list",
       {{"value", "1,2"}},
       "argument build failed for list: cannot decode string \"1,2\" into array",
       true},
      {"pair", {{"value", {1, 2, 3}}}, {1, 2}},
      {"pair", {{"value", {9}}}, {9, 0}},
      {"any", {{"value", {{"k", {1}}}}}, {{"k", {1}}}},
      // A single map takes the whole arguments object.
      {"map_int", {{"a", 1}, {"b", 2}}, {{"a", 1}, {"b", 2}}},
      {"map_int",
       {{"a", "x"}},
       "argument build failed for map_int: cannot decode string \"x\" into integer",
       true},
      // A record matches keys by property name, then without regard to case; "-" fields
      // are not filled.
      {"job",
       {{"filepath", "/a"}, {"limit", 3}, {"MODE", "fast"}, {"Secret", 9}, {"extra", 1}},
       {{"FilePath", "/a"}, {"Limit", 3}, {"mode", "fast"}}},
      {"job", {{"filePath", "/b"}}, {{"FilePath", "/b"}, {"Limit", nullptr}}},
      {"job",
       {{"Limit", "3"}},
       "argument build failed for job: cannot decode string \"3\" into integer",
       true},
      {"two_ints", {{"param1", "7"}, {"param2", "0.5"}, {"extra", 1}}, {7, 0.5}},
      {"two_ints",
       {{"param1", 1}},
       "argument build failed for two_ints: missing required parameter: param2",
       true},
  };
  for (const Case& c : cases) {
    auto got = Call(p, c.tool, c.args);
    // The ASSERT in each branch has to come before the access below it, as got holds either an
    // error or a value. A failed ASSERT ends the whole table, a failed EXPECT only reports its
    // case.
    if (c.fails) {
      ASSERT_FALSE(got.ok()) << c.tool << " " << c.args;
      EXPECT_EQ(got.error().message(), c.want.get<std::string>()) << c.tool << " " << c.args;
    } else {
      ASSERT_TRUE(got.ok()) << c.tool << " " << c.args << ": " << got.error().message();
      EXPECT_EQ((*got)["result"], c.want) << c.tool << " " << c.args;
    }
  }
}

TEST_F(Echoes, SchemasFollowTheParameterTypes) {
  // Keyed by tool name, so the checks don't depend on the order of GetTools.
  std::map<std::string, schemas::Tool> tools;
  for (auto& t : p.GetTools())
    tools[t.function.name] = t;
  // Gathers the schema's three parts into one JSON object, so a test can compare all of it or pick
  // one key. An unknown tool name makes at() throw.
  auto props = [&](const std::string& name) {
    Json j;
    schemas::MCPInputSchema s = tools.at(name).function.parameters;
    j["properties"] = s.properties;
    j["required"] = s.required;
    j["type"] = s.type;
    return j;
  };
  EXPECT_EQ(props("int"), (Json{{"type", "object"},
                                {"properties", {{"value", {{"type", "integer"}}}}},
                                {"required", {"value"}}}));
  // The optional wrapper leaves no trace in the property: it is described like a plain int.
  EXPECT_EQ(props("opt_int")["properties"]["value"], (Json{{"type", "integer"}}));
  EXPECT_EQ(props("f32")["properties"]["value"], (Json{{"type", "number"}}));
  EXPECT_EQ(props("bool")["properties"]["value"], (Json{{"type", "boolean"}}));
  // A free-form JSON parameter is described as a string, although the binding table also passes it
  // an object.
  EXPECT_EQ(props("any")["properties"]["value"], (Json{{"type", "string"}}));
  EXPECT_EQ(props("list")["properties"]["value"],
            (Json{{"type", "array"}, {"items", {{"type", "integer"}}}}));
  // A map has no key names known beforehand, so both lists are present but empty.
  EXPECT_EQ(props("map_any")["properties"], Json::object());
  EXPECT_EQ(props("map_any")["required"], Json::array());
  // The record's properties: filePath from FilePath, required unless optional or omitempty.
  EXPECT_EQ(props("job"), (Json{{"type", "object"},
                                {"properties",
                                 {{"filePath", {{"type", "string"}}},
                                  {"limit", {{"type", "integer"}}},
                                  {"mode", {{"type", "string"}}},
                                  {"Tags", {{"type", "array"}, {"items", {{"type", "string"}}}}}}},
                                {"required", {"filePath"}}}));
  EXPECT_EQ(props("two_ints")["required"], (Json{"param1", "param2"}));
}

// A descriptor holds a parameter's name, its description and its allowed values, in that order,
// and is matched to the parameter by position.
TEST(InternalMCP, DescriptorsNameDescribeAndRestrictParameters) {
  InternalMCP p("internal", true);
  // Joining the texts makes the order visible: "ab" shows that extractionText reached the first
  // parameter, as its descriptor comes first.
  auto concat = [](const std::string& a, const std::string& b, const Metadata&) { return a + b; };
  ASSERT_TRUE(p.AddToolWithParams("named", "", concat,
                                  {{"extractionText", "the text", {}}, {"attributesJSON", "", {}}})
                  .ok());
  auto named = Call(p, "named", {{"extractionText", "a"}, {"attributesJSON", "b"}});
  ASSERT_TRUE(named.ok());
  EXPECT_EQ((*named)["result"], "ab");
  // An empty description or an empty list of allowed values leaves its key out of the property.
  // Index 0 relies on GetTools keeping registration order.
  EXPECT_EQ(p.GetTools()[0].function.parameters.properties.at("extractionText"),
            (Json{{"type", "string"}, {"description", "the text"}}));

  auto colour = [](const std::string& c, const Metadata&) { return c; };
  ASSERT_TRUE(p.AddToolWithParams("colour", "", colour, {{"c", "", {"red", "green"}}}).ok());
  EXPECT_EQ(p.GetTools()[1].function.parameters.properties.at("c"),
            (Json{{"type", "string"}, {"enum", {"red", "green"}}}));
  EXPECT_TRUE(Call(p, "colour", {{"c", "red"}}).ok());
  // Allowed values are compared with regard to case, so "Red" doesn't match "red".
  EXPECT_EQ(Call(p, "colour", {{"c", "Red"}}).error().message(),
            "argument build failed for colour: value \"Red\" is not one of the allowed values "
            "[red green]");
  // The value is converted to text before the check, which is why the number 1 is reported as "1".
  EXPECT_EQ(Call(p, "colour", {{"c", 1}}).error().message(),
            "argument build failed for colour: value \"1\" is not one of the allowed values "
            "[red green]");

  // The metadata parameter is not counted: three ints need three descriptors.
  auto three = [](int, int, int, const Metadata&) { return 0; };
  auto refused = p.AddToolWithParams("three", "", three, {{"a", "", {}}, {"b", "", {}}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "failed to build input schema for three: descriptor count 2 does not match "
            "parameter count 3");
  // Reuses the one-parameter callable; a surplus of descriptors there has its own message.
  auto single = p.AddToolWithParams("single", "", colour, {{"a", "", {}}, {"b", "", {}}});
  ASSERT_FALSE(single.ok());
  EXPECT_EQ(single.error().message(),
            "failed to build input schema for single: single non-struct parameter but 2 "
            "ParamDescriptors provided");
  EXPECT_EQ(p.GetTools().size(), 2u);  // failed registrations change nothing
}

// A trailing Status is taken off the result and decides success. Of what remains, nothing gives an
// empty object, one value stands alone under "result", and several become an array.
TEST(InternalMCP, ResultsAreShapedAndMetadataArrives) {
  InternalMCP p("internal", true);
  std::string seen_session;
  // Returns nothing and stores the session id by reference, so the test can see that the metadata
  // reached the callable.
  ASSERT_TRUE(p.AddTool("nothing", "", [&](const Metadata& m) {
                 seen_session = m.at("session_id").get<std::string>();
               }).ok());
  ASSERT_TRUE(p.AddTool("ok", "", [](const Metadata&) { return base::Ok(); }).ok());
  ASSERT_TRUE(p.AddTool("fails", "", [](const Metadata&) {
                 return base::Status(base::Error("boom"));
               }).ok());
  ASSERT_TRUE(p.AddTool("value_ok", "", [](const Metadata&) {
                 return std::make_tuple(std::string("v"), base::Ok());
               }).ok());
  ASSERT_TRUE(p.AddTool("many_ok", "", [](const Metadata&) {
                 return std::make_tuple(1, std::string("b"), true, base::Ok());
               }).ok());
  // The error at the end wins, and the values 1 and 2 before it are dropped.
  ASSERT_TRUE(p.AddTool("many_fail", "", [](const Metadata&) {
                 return std::make_tuple(1, 2, base::Status(base::Error("late")));
               }).ok());
  // With no Status at the end, all three elements belong to the result.
  ASSERT_TRUE(
      p.AddTool("three", "", [](const Metadata&) { return std::make_tuple(1, 2, 3); }).ok());
  ASSERT_TRUE(p.AddTool("result", "", [](const Metadata&) {
                 return base::Result<std::vector<std::string>>(std::vector<std::string>{"x"});
               }).ok());

  auto nothing = Call(p, "nothing", Json::object(), {{"session_id", "s1"}});
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(*nothing, Json::object());
  EXPECT_EQ(seen_session, "s1");
  EXPECT_EQ(*Call(p, "ok", Json::object()), Json::object());
  EXPECT_EQ(Call(p, "fails", Json::object()).error().message(), "boom");
  EXPECT_EQ(*Call(p, "value_ok", Json::object()), (Json{{"result", "v"}}));
  EXPECT_EQ(*Call(p, "many_ok", Json::object()), (Json{{"result", {1, "b", true}}}));
  EXPECT_EQ(Call(p, "many_fail", Json::object()).error().message(), "late");
  EXPECT_EQ(*Call(p, "three", Json::object()), (Json{{"result", {1, 2, 3}}}));
  EXPECT_EQ(*Call(p, "result", Json::object()), (Json{{"result", {"x"}}}));
}

// An empty std::function is refused when it is added, not when it is first called.
TEST(InternalMCP, RegistrationsCallsAndRefusals) {
  InternalMCP p("internal", true);
  std::function<int(const Metadata&)> none;
  auto nil = p.AddTool("nil", "", none);
  ASSERT_FALSE(nil.ok());
  EXPECT_EQ(nil.error().message(), "tool is nil");

  ASSERT_TRUE(p.AddToolWithOptions(
                   "t", "first", [](const Metadata&) { return 1; }, {}, ToolOptions{"optional"})
                  .ok());
  // Registering a name again succeeds: both entries stay listed in order, and a call reaches the
  // later one, hence the 2 below.
  ASSERT_TRUE(p.AddTool("t", "second", [](const Metadata&) { return 2; }).ok());
  const auto tools = p.GetTools();
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].function.description, "first");
  EXPECT_EQ(tools[0].task_support, "optional");
  EXPECT_EQ(tools[0].type, "function");
  EXPECT_EQ(tools[1].task_support, "");
  EXPECT_EQ((*Call(p, "t", Json::object()))["result"], 2);

  EXPECT_EQ(Call(p, "missing", Json::object()).error().message(), "tool not found: missing");
  // Prompts and resources answer with an error that carries the requested name.
  EXPECT_EQ(p.CallPrompt({.name = "p"}, Json::object()).error().message(),
            "INTERNAL prompt call not implemented: p");
  EXPECT_EQ(p.CallResource({.name = "r"}, Json::object()).error().message(),
            "INTERNAL resource call not implemented: r");
  EXPECT_TRUE(p.IsInternal());
  EXPECT_EQ(p.GetName(), "internal");
}

}  // namespace
}  // namespace toolmanager
