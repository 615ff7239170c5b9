#include "flowmanager/flow_bounds.h"

#include <string>

#include "base/json_reader.h"
#include "base/text.h"

namespace flowmanager {
namespace {

using Kind = base::JsonReader::Kind;

// Counts the elements of the array at the reader into `count`, each read by `each`; false as
// soon as there are more than `most` or `each` finds too much.
template <typename Each>
bool CountElements(base::JsonReader& json, std::size_t most, std::size_t& count, Each each) {
  if (!json.BeginArray()) return true;
  while (json.NextElement()) {
    if (++count > most || !each()) return false;
  }
  return true;
}

bool SkipOne(base::JsonReader& json) {
  json.Skip();
  return true;
}

// The targets named by one connection record at the reader.
bool CountTargets(base::JsonReader& json, std::size_t& targets) {
  if (json.Peek() != Kind::kObject) return SkipOne(json);
  json.BeginObject();
  std::string_view key;
  while (json.NextKey(key)) {
    if (base::EqualFoldASCII(key, "to_blocks") && json.Peek() == Kind::kArray) {
      if (!CountElements(json, kMaxFlowConnections, targets, [&] { return SkipOne(json); }))
        return false;
    } else {
      json.Skip();
    }
  }
  return true;
}

}  // namespace

// Counted on the text, before any tree is built: a file of a hundred thousand blocks costs the
// tree and every later step (canvas, graph, editor state) memory and time out of all proportion.
// Members match in any letter case, as the reader takes them; every list of such a name counts.
base::Status CheckFlowBounds(std::string_view text) {
  base::JsonReader json(text);
  if (json.Peek() != Kind::kObject) return base::Ok();
  json.BeginObject();
  std::string_view key;
  while (json.NextKey(key)) {
    if (base::EqualFoldASCII(key, "blocks") && json.Peek() == Kind::kArray) {
      std::size_t blocks = 0;
      if (!CountElements(json, kMaxFlowBlocks, blocks, [&] { return SkipOne(json); })) {
        return base::Error("flow holds more than " + std::to_string(kMaxFlowBlocks) + " blocks");
      }
    } else if (base::EqualFoldASCII(key, "connections") && json.Peek() == Kind::kArray) {
      // Each target of a record is one line on the canvas: the bound holds for both.
      std::size_t connections = 0;
      std::size_t targets = 0;
      if (!CountElements(json, kMaxFlowConnections, connections,
                         [&] { return CountTargets(json, targets); })) {
        return base::Error("flow holds more than " + std::to_string(kMaxFlowConnections) +
                           " connections");
      }
    } else {
      json.Skip();
    }
  }
  return base::Ok();
}

}  // namespace flowmanager
