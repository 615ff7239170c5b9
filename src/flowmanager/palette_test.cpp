/*
 * Checks connector slugs and handles, the order of connection kinds, the JSON of a small
 * definition, and the block factory's refusal of kinds it cannot build. Expected texts are mostly
 * spelled out in full, so a change of wording, member order or omission rules shows up here.
 */
#include "flowmanager/palette.h"

#include <gtest/gtest.h>

#include "flowmanager/block_factory.h"

namespace flowmanager {
namespace {

// "Grüße 2 Welt" loses ü and ß whole, leaving "gre". The lone byte \xFF is dropped too, and
// decoding goes on with the "x" after it.
TEST(Palette, ConnectorSlugs) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"Error: LLM Max Tokens Connection", "error-llm-max-tokens-connection"},
      {"Default Connection", "default-connection"},
      {"::", "connector"},
      {"", "connector"},
      {"  --a__b  ", "a--b"},  // runs of "-" stay
      {"Grüße 2 Welt", "gre-2-welt"},
      {"\xFF"
       "x",
       "x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SlugifyConnectorLabel(c.in), c.want) << c.in;
}

TEST(Palette, EveryConnectionKindHasItsHandle) {
  EXPECT_EQ(NewStudioBlockConnector(ConnectionTypeErrorLLMWrongMessageType).handle_id,
            "error-llm-wrong-message-type-connection-20017");
  // Walking the name table covers kinds added to it later, provided their display names end in
  // "Connection".
  for (const auto& [kind, name] : ConnectionTypeNames()) {
    StudioBlockConnector c = NewStudioBlockConnector(kind);
    EXPECT_EQ(c.label, name);
    EXPECT_EQ(c.type, kind);
    EXPECT_TRUE(c.handle_id.ends_with("connection-" + std::to_string(Code(kind)))) << c.handle_id;
  }
  // A code without a name shares a generic label, but its handle still ends in its own number.
  StudioBlockConnector unknown = NewStudioBlockConnector(TypeConnection{99});
  EXPECT_EQ(unknown.label, "Unknown Connection Type");
  EXPECT_EQ(unknown.handle_id, "unknown-connection-type-99");

  EXPECT_TRUE(NewStudioBlockConnectorsFromSlice({}).empty());
  // The kinds are listed out of order on purpose; the set sorts them.
  EXPECT_EQ(OrderedConnectionsFromMap(
                {ConnectionTypeErrorTimeout, ConnectionTypeDefault, ConnectionTypeLLMMessage}),
            (std::vector<TypeConnection>{ConnectionTypeDefault, ConnectionTypeLLMMessage,
                                         ConnectionTypeErrorTimeout}));
}

TEST(Palette, EntryJsonLeavesEmptyMembersOut) {
  StudioBlockDefinition d;
  d.type = "undo";
  d.display_name = "Undo Block";
  d.description = "Rolls back";
  d.node_template = StudioBlockTemplate{.header = "Undo Block",
                                        .fields = {{"name", "Name", "input", "", {}, 0, false}}};
  d.allowed_output_connections = NewStudioBlockConnectorsFromSlice({ConnectionTypeDefault});
  // The comparison is on text, so member order counts. The empty placeholder, options and zero
  // rows vanish, while "editable":false stays because the default form is used.
  EXPECT_EQ(
      base::ToJsonText(ToJson(d)),
      R"({"type":"undo","display_name":"Undo Block","description":"Rolls back",)"
      R"("node_template":{"header":"Undo Block","fields":[{"name":"name","label":"Name",)"
      R"("input_type":"input","editable":false}]},"allowed_output_connections":)"
      R"([{"handle_id":"default-connection-20007","label":"Default Connection","type":20007}]})");
}

// Only kinds that entered the factory can be built; the engine's own tests
// run without any.
TEST(BlockFactory, KindsWithoutAConstructorAreRefused) {
  const struct {
    TypeBlock kind;
    const char* want;
  } cases[] = {
      {BlockTypeArchetype, "unknown block type: Archetype Block"},
      {TypeBlock{12345}, "unknown block type: Unknown Block Type"},
      {BlockTypeLLM, "unknown block type: LLM Block"},
  };
  for (const auto& c : cases) {
    auto block = NewBlock("b", "", c.kind, nullptr);
    // Stops the test before error() is read from a result that holds a block.
    ASSERT_FALSE(block.ok());
    EXPECT_EQ(block.error().message(), c.want);
  }
}

}  // namespace
}  // namespace flowmanager
