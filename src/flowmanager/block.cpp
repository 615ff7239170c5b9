/*
 * Builds the JSON forms of a block's parameters and of an Input Channel record, gives the default
 * services and decides whether a block should stop.
 */
#include "flowmanager/block.h"

#include "flowmanager/flow.h"

namespace flowmanager {

base::OrderedJson BlockDefinitionType::ToJson() const {
  base::OrderedJson out = base::OrderedJson::object();
  // Without a parameter table the key stays and holds null.
  out["parameters_definition"] = parameters_ ? ValueMapToJson(*parameters_) : base::OrderedJson();
  return out;
}

base::OrderedJson ToJson(const InputChannelRecord& record) {
  base::OrderedJson out = base::OrderedJson::object();
  out["name"] = record.name;
  out["description"] = record.description;
  out["type"] = Code(record.type);
  out["block_definition"] = record.block_definition.ToJson();
  // An empty data type and a size of 0 leave their keys out.
  if (!record.input_data_type.empty()) out["input_type"] = record.input_data_type;
  if (record.input_data_max_size != 0) out["input_max_size"] = record.input_data_max_size;
  out["Avatar"] = record.avatar;
  return out;
}

const BlockServices& BlockType::Services() const {
  // Static, so the returned reference stays valid after the call.
  static const BlockServices kNone;
  return kNone;
}

bool ShouldStopForCanceledFlow(const MessagePtr& message) {
  if (message == nullptr) return false;
  // The message's own run, not the flow's newest: a later run of the flow
  // neither stops nor revives this one.
  if (const RunScopePtr run = message->GetRun()) return run->Stopping();
  // Without a run the state of the message's flow decides.
  return IsCanceled(message->GetFlow().get());
}

}  // namespace flowmanager
