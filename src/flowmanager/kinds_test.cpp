/*
 * Pins the display names, the fallback texts and the agreement between forward and reverse tables.
 * The table sizes are written as plain numbers, so adding or dropping a named code fails here
 * until the count is changed too.
 */
#include "flowmanager/kinds.h"

#include <gtest/gtest.h>

namespace flowmanager {
namespace {

TEST(Kinds, TextFormsAndUnknownCodes) {
  EXPECT_EQ(String(TypeBlock{10009}), "LLM Extract Block");
  EXPECT_EQ(String(BlockTypeArchetype), "Archetype Block");
  // One past the last named block code, and 20006 below is one before the first connection code.
  EXPECT_EQ(String(TypeBlock{10010}), "Unknown Block Type");
  EXPECT_EQ(String(TypeBlock{0}), "Unknown Block Type");
  EXPECT_EQ(String(TypeConnection{20006}), "Unknown Connection Type");
  EXPECT_EQ(String(TypeConnection{20020}), "Error: Image Generation Connection");
  EXPECT_EQ(String(TypeConnection{20011}), "Error: LLM Max Tokens Connection");
  EXPECT_EQ(String(MessageTypeLLM), "LLM Message");
  // Audio inputs carry a kind that has no name.
  EXPECT_EQ(String(MessageTypeAudio), "Unknown Message Type");
  EXPECT_EQ(String(TypeMessage{30022}), "Image Message");
}

TEST(Kinds, ForwardTablesHoldEveryNamedCode) {
  EXPECT_EQ(BlockTypeNames().size(), 10u);
  EXPECT_EQ(ConnectionTypeNames().size(), 14u);
  EXPECT_EQ(MessageTypeNames().size(), 4u);
  // The connection codes run without a gap from 20007 to 20020, which is the 14 entries counted
  // above. The error kinds start at 20011.
  for (std::int64_t code = 20007; code <= 20020; ++code) {
    const std::string name = String(TypeConnection{code});
    EXPECT_TRUE(name.ends_with(" Connection")) << code;
    EXPECT_EQ(name.starts_with("Error: "), code >= 20011) << code;
  }
  for (const auto& [code, name] : BlockTypeNames())
    EXPECT_TRUE(name.ends_with(" Block"));
}

TEST(Kinds, ReverseTablesAreExactInverses) {
  // Equal sizes show that no two codes share a name, since the reverse table would drop the second
  // of them.
  EXPECT_EQ(BlockTypesByName().size(), BlockTypeNames().size());
  EXPECT_EQ(ConnectionTypesByName().size(), ConnectionTypeNames().size());
  EXPECT_EQ(MessageTypesByName().size(), 4u);
  for (const auto& [code, name] : BlockTypeNames())
    EXPECT_EQ(BlockTypesByName().at(name), code);
  for (const auto& [code, name] : ConnectionTypeNames()) {
    EXPECT_EQ(ConnectionTypesByName().at(name), code);
  }
  for (const auto& [code, name] : MessageTypeNames()) {
    EXPECT_EQ(MessageTypesByName().at(name), code);
  }

  EXPECT_EQ(BlockTypesByName().at("Input Channel Block"), BlockTypeInput);
  EXPECT_EQ(ConnectionTypesByName().at("Error: Timeout Connection"), TypeConnection{20016});
  // Wrong case, a missing last word, a trailing blank and the fallback text: none may find a block
  // kind.
  for (const char* near_miss :
       {"input channel block", "Input Channel", "Input Channel Block ", "Unknown Block Type"}) {
    EXPECT_FALSE(BlockTypesByName().contains(near_miss)) << near_miss;
  }
  EXPECT_FALSE(ConnectionTypesByName().contains("Unknown Connection Type"));
  EXPECT_FALSE(MessageTypesByName().contains("Unknown Message Type"));
}

}  // namespace
}  // namespace flowmanager
