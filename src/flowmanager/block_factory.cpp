/*
 * Keeps one process-wide entry per block kind in three maps with the same keys: constructor,
 * palette entry and rules. RegisterBlockKind fills them together, and the other functions answer
 * from them. Looking up the rules or the constructor of an unregistered kind gives an error that
 * names the kind.
 */
#include "flowmanager/block_factory.h"

namespace flowmanager {
namespace {

// Written only while the block kinds register at start-up, before any other
// thread uses the engine; read without a lock afterwards.
struct Tables {
  std::map<TypeBlock, BlockFactory> factories;
  std::map<TypeBlock, StudioBlockDefinition> palette;
  std::map<TypeBlock, BlockKindRules> rules;
};

Tables& tables() {
  // Built on the first call, so the maps exist however early a registration runs.
  static Tables t;
  return t;
}

}  // namespace

base::Status RegisterBlockKind(TypeBlock kind, BlockFactory factory,
                               StudioBlockDefinition palette_entry, BlockKindRules rules) {
  Tables& t = tables();
  // Checked before anything is moved in, and `factories` answers for all three maps since they
  // gain a kind together; a refused repeat leaves the first entry whole.
  if (t.factories.contains(kind)) {
    return base::Error("block kind " + String(kind) + " is already registered");
  }
  t.factories.emplace(kind, std::move(factory));
  t.palette.emplace(kind, std::move(palette_entry));
  t.rules.emplace(kind, std::move(rules));
  return base::Ok();
}

base::Result<const BlockKindRules*> FindBlockKindRules(TypeBlock kind) {
  const auto& rules = tables().rules;
  const auto it = rules.find(kind);
  if (it == rules.end()) return base::Error("unknown block type: " + String(kind));
  // The pointer stays good: map entries do not move when others are added, and nothing here
  // removes one.
  return &it->second;
}

base::Result<base::OrderedJson> ReadStoredParameters(TypeBlock kind,
                                                     const base::OrderedJson& parameters) {
  const BlockKindRules* rules = TRY(FindBlockKindRules(kind));
  // A null or other non-object skips the kind's reader, which may then count on an object.
  if (!parameters.is_object() || !rules->read_parameters) return parameters;
  return rules->read_parameters(parameters);
}

base::Result<BlockPtr> NewBlock(const std::string& name, const std::string& description,
                                TypeBlock kind, ParamsPtr parameters,
                                const BlockServices& services) {
  const auto& factories = tables().factories;
  auto it = factories.find(kind);
  if (it == factories.end()) return base::Error("unknown block type: " + String(kind));
  return it->second(name, description, std::move(parameters), services);
}

const std::map<TypeBlock, StudioBlockDefinition>& StudioBlockDefinitions() {
  return tables().palette;
}

}  // namespace flowmanager
