/*
 * Tests the palette on two levels. Through the service, the whole palette is compared with a
 * stored file, and a tool offered between two calls must show up in the second. The other tests
 * call the palette functions directly with small hand-made entries, to pin down the sort order,
 * the JSON members that are left out, and the way tool names are split and ordered.
 */
#include "base/testing/golden.h"
#include "base/text.h"
#include "flowmanager/testing/fake_tools.h"
#include "serviceStudio/testing/fixture.h"

namespace serviceStudio {
namespace {

using testing::StudioTest;

base::OrderedJson PaletteJson(const std::vector<PaletteBlock>& palette) {
  base::OrderedJson out = base::OrderedJson::array();
  for (const auto& block : palette)
    out.push_back(block.ToJson());
  return out;
}

// The palette the page receives for all nine kinds, with the tools of a gene provider and
// of the engine's own provider, compared with a reviewed file. ORLUNE_UPDATE_GOLDEN=1
// rewrites the file after a deliberate change.
TEST_F(StudioTest, PaletteMatchesTheGoldenFile) {
  // Tools have to be in place before the palette is requested, since it carries the tools known at
  // that moment.
  ASSERT_TRUE(flowmanager::testing::AddFakeTools(tools).ok());
  OfferTool("Orlune", "weather_now", "Current weather");
  // The empty description is deliberate: it covers a tool whose JSON has no "description" member.
  OfferTool("Orlune", "add", "");
  const auto palette = Service().GetBlockPalette();
  ASSERT_EQ(palette.size(), 9u);
  base::testing::ExpectGolden(
      testing::SourcePath("src/serviceStudio/testdata/palette.json"),
      base::ToJsonTextIndented(PaletteJson(palette), base::HtmlEscape::kNo) + "\n");
}

TEST_F(StudioTest, PaletteOffersTheToolsOfTheMomentInEachToolSelectionField) {
  // The page form of every "tool-selection" field.
  auto fields_with_tools = [](const std::vector<PaletteBlock>& palette) {
    std::vector<base::OrderedJson> out;
    for (const auto& block : palette) {
      const base::OrderedJson json = block.ToJson();
      // The JSON is const here, so reading an absent member could not create it; blocks without a
      // template or fields are passed over first.
      if (!json.contains("node_template") || !json["node_template"].contains("fields")) continue;
      for (const auto& field : json["node_template"]["fields"])
        if (base::EqualFoldASCII(field["input_type"].get<std::string>(), "tool-selection"))
          out.push_back(field);
    }
    return out;
  };
  auto before = Service().GetBlockPalette();
  // Without this check the loops below would pass on an empty list and prove nothing.
  ASSERT_FALSE(fields_with_tools(before).empty());
  for (const auto& field : fields_with_tools(before))
    EXPECT_FALSE(field.contains("tools"));
  // The tool is added to the same running service, so the test fails if the palette or its tools
  // are kept from the first call.
  OfferTool("Orlune", "later", "Offered after the first call");
  auto after = Service().GetBlockPalette();
  for (const auto& field : fields_with_tools(after)) {
    ASSERT_EQ(field["tools"].size(), 1u);
    EXPECT_EQ(field["tools"][0]["name"], "Orlune_later");
  }
}

// Sets just the three texts that decide the order. There is no node template, so such an entry has
// no tool-selection field either.
flowmanager::StudioBlockDefinition Entry(std::string type, std::string label,
                                         std::string display_name) {
  flowmanager::StudioBlockDefinition e;
  e.type = std::move(type);
  e.label = std::move(label);
  e.display_name = std::move(display_name);
  return e;
}

TEST(PaletteOrder, DisplayNameThenLabelThenTypeThenTypeAgain) {
  // "Same" and "same" are equal once lower-cased, so their types decide and "alpha" precedes
  // "zeta". Blank texts count as missing: "  " falls back to the label "Middle", and the last
  // entry, blank twice, falls back to its type.
  const std::vector<flowmanager::StudioBlockDefinition> entries = {
      Entry("zeta", "", "Same"), Entry("alpha", "", "same"), Entry("blank", "Middle", "  "),
      Entry("Aaa", "", ""),      Entry("x", "  ", " Beta "), Entry("mid2", " ", " \t"),
  };
  std::vector<std::string> types;
  for (const auto& block : BuildPalette(entries, nullptr))
    types.push_back(block.type);
  // Keys: same, same, middle, aaa, beta, mid2 (which sorts before middle).
  EXPECT_EQ(types, (std::vector<std::string>{"Aaa", "x", "mid2", "blank", "alpha", "zeta"}));
}

TEST(PaletteFields, ToolsGoOnlyToToolSelectionFieldsAndEmptyMembersStayOut) {
  flowmanager::StudioBlockDefinition e = Entry("llm", "", "LLM");
  // Three near cases: "Tool-Selection" counts in spite of its capitals, "tools" does not count,
  // and the third field fills every optional member. Zero rows and a false editable flag must be
  // missing from the first two.
  e.node_template = flowmanager::StudioBlockTemplate{
      .header = "LLM",
      .fields = {{"a", "A", "Tool-Selection", "", {}, 0, false},
                 {"b", "B", "tools", "", {}, 0, false},
                 {"c", "C", "textarea", "type here", {"x", "y"}, 4, true}}};
  int calls = 0;
  auto palette = BuildPalette({e}, [&] {
    ++calls;
    return std::vector<PaletteToolInfo>{{"P_t", "t", "P", ""}};
  });
  EXPECT_EQ(calls, 1);
  const auto json = palette.at(0).ToJson();
  // Compared as text rather than as JSON values, so that the order of the members is checked too.
  EXPECT_EQ(base::ToJsonText(json["node_template"]["fields"]),
            R"([{"name":"a","label":"A","input_type":"Tool-Selection",)"
            R"("tools":[{"name":"P_t","label":"t","provider":"P"}]},)"
            R"({"name":"b","label":"B","input_type":"tools"},)"
            R"({"name":"c","label":"C","input_type":"textarea","placeholder":"type here",)"
            R"("options":["x","y"],"rows":4,"editable":true}])");
  EXPECT_FALSE(json.contains("allowed_inputs"));
  EXPECT_FALSE(json.contains("label"));
  EXPECT_FALSE(json.contains("icon"));
}

TEST(PaletteTools, SplitAndOrder) {
  // The cut may leave either side empty: "ends_" has no label and "_starts" has no provider.
  // Blanks are removed around the whole name and around the cut.
  const struct {
    const char* name;
    const char* provider;
    const char* label;
  } cases[] = {
      {"Orlune_weather_now", "Orlune", "weather_now"},
      {"  Orlune _ add  ", "Orlune", "add"},
      {"plain", "", "plain"},
      {"ends_", "ends", ""},
      {"_starts", "", "starts"},
      {"   ", "", ""},
  };
  for (const auto& c : cases) {
    auto [provider, label] = SplitToolName(c.name);
    EXPECT_EQ(provider, c.provider) << c.name;
    EXPECT_EQ(label, c.label) << c.name;
  }
  auto tool = [](std::string name) {
    schemas::Tool t;
    t.function.name = std::move(name);
    return t;
  };
  std::vector<std::string> names;
  // "plain" has an empty provider and so comes first. The rest follow in byte order, which puts
  // the capitals of "B" and "Orlune" before "internal".
  for (const auto& option : BuildPaletteToolOptions(
           {tool("internal_b"), tool("Orlune_z"), tool("plain"), tool("Orlune_a"), tool("B_x")}))
    names.push_back(option.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"plain", "B_x", "Orlune_a", "Orlune_z", "internal_b"}));
}

}  // namespace
}  // namespace serviceStudio
