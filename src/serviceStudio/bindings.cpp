// The service's methods as page script calls them, each reading its arguments as one object.
#include "flowmanager/flow_file.h"
#include "flowmanager/loader.h"
#include "serviceStudio/canvas_values.h"
#include "serviceStudio/lint.h"
#include "serviceStudio/studio_service.h"

namespace serviceStudio {
namespace {

using base::Json;
using servicekit::Done;
using servicekit::Field;
using servicekit::Records;
using R = base::Result<Json>;

// A flow document as an object or as its text.
struct DocumentArgs {
  // Held as raw JSON because the page may send either form; Text settles which one arrived.
  Json document;
  // Each Field pairs a key in the page's argument object with the member it fills. Page script
  // depends on the quoted key, so the C++ member can be renamed but the key cannot.
  static constexpr auto kFields = std::tuple{Field("document", &DocumentArgs::document)};
  // A string is handed on as it stands and anything else is serialised. Serialising a string as
  // well would quote and escape it, so the text {"a":1} would reach the loader as one JSON string
  // instead of an object.
  std::string Text() const {
    return document.is_string() ? document.get<std::string>() : base::ToJsonText(document);
  }
};

// The number goes to ListRecentFlows unchanged, zero and negative values included, so its meaning
// is decided there.
struct LimitArgs {
  std::int64_t limit = 0;
  static constexpr auto kFields = std::tuple{Field("limit", &LimitArgs::limit)};
};

// Shared by LintConnectionFilter and LintExpression; the method the page calls, not the arguments,
// says which kind of source it is.
struct SourceArgs {
  std::string source;  // a connection filter or an expression
  static constexpr auto kFields = std::tuple{Field("source", &SourceArgs::source)};
};

struct ReferenceArgs {
  std::string reference;
  static constexpr auto kFields = std::tuple{Field("reference", &ReferenceArgs::reference)};
};

// DeleteNode reads the id as a node's and OpenFlow as a flow's, so a field added here changes what
// both accept.
struct IdArgs {
  std::string id;  // a node's, or a flow's
  static constexpr auto kFields = std::tuple{Field("id", &IdArgs::id)};
};

struct PathArgs {
  std::string path;
  static constexpr auto kFields = std::tuple{Field("path", &PathArgs::path)};
};

struct RegistryFlowArgs {
  std::string name;
  static constexpr auto kFields = std::tuple{Field("name", &RegistryFlowArgs::name)};
};

struct PatternsArgs {
  std::vector<std::string> patterns;
  static constexpr auto kFields = std::tuple{Field("patterns", &PatternsArgs::patterns)};
};

// UpdateNodePosition sends the id of a node and NewNodeInFlow a block type, both under the key
// "id".
struct NodeArgs {
  std::string id;  // the node's id, or the block type of a new one
  NodeSpatialData spatial;
  static constexpr auto kFields =
      std::tuple{Field("id", &NodeArgs::id), Field("spatial", &NodeArgs::spatial)};
};

// The edit sits one level down, under its own "edit" key, rather than being the argument object
// itself.
struct EditArgs {
  NodeEditPayload edit;
  static constexpr auto kFields = std::tuple{Field("edit", &EditArgs::edit)};
};

struct ConnectionArgs {
  std::string id;
  std::string from;
  std::string to;
  static constexpr auto kFields =
      std::tuple{Field("id", &ConnectionArgs::id), Field("from", &ConnectionArgs::from),
                 Field("to", &ConnectionArgs::to)};
};

struct DeleteConnectionArgs {
  std::string id;
  bool cascaded = false;
  static constexpr auto kFields = std::tuple{Field("id", &DeleteConnectionArgs::id),
                                             Field("cascaded", &DeleteConnectionArgs::cascaded)};
};

struct FilterArgs {
  std::string id;
  std::string filter;
  static constexpr auto kFields =
      std::tuple{Field("id", &FilterArgs::id), Field("filter", &FilterArgs::filter)};
};

// FlowToSaveFormat, SaveFlow and DebugFlow share this, so the page sends its nodes and connections
// again with each of those calls.
struct CanvasArgs {
  std::string flow_id;
  // Nodes and connections stay as JSON; their shape is not checked at this layer but left to the
  // service.
  Json nodes;
  Json connections;
  static constexpr auto kFields =
      std::tuple{Field("flowId", &CanvasArgs::flow_id), Field("nodes", &CanvasArgs::nodes),
                 Field("connections", &CanvasArgs::connections)};
};

struct NodeRecordArgs {
  Json node;  // a canvas node record
  static constexpr auto kFields = std::tuple{Field("node", &NodeRecordArgs::node)};
};

struct MetadataArgs {
  std::string name;
  std::string description;
  std::string version;
  static constexpr auto kFields = std::tuple{Field("name", &MetadataArgs::name),
                                             Field("description", &MetadataArgs::description),
                                             Field("version", &MetadataArgs::version)};
};

struct PermissionArgs {
  Json permission;
  static constexpr auto kFields = std::tuple{Field("permission", &PermissionArgs::permission)};
};

// Writes the flow with the flow file writer and parses that text back, so the page sees the same
// shape a flow file has. Having no flow is not an error and gives null; text that does not parse
// back is returned as an error.
R FlowDocument(const std::shared_ptr<flowmanager::Flow>& flow) {
  if (!flow) return Json(nullptr);
  return TRY(base::ParseJson(flowmanager::WriteFlowDocument(flow->GetStoredForm())));
}

// Null where the page expects null for "nothing found".
template <typename T>
Json RecordsOrNull(const std::optional<std::vector<T>>& records) {
  // An optional that holds an empty list still goes through Records, so only a list that is absent
  // becomes null.
  return records ? Records(*records) : Json(nullptr);
}

// For calls that can fail. The error is passed on before the list is read, because a failed result
// has no list to dereference.
template <typename T>
R RecordList(base::Result<std::vector<T>> records) {
  if (!records.ok()) return std::move(records).error();
  return Records(*records);
}

// Separates three outcomes: a failed open returns its error, a successful one without a payload
// gives null, and the rest give the payload. The error test has to come first, since the optional
// exists only on success.
R Payload(base::Result<std::optional<FlowCanvasPayload>> opened) {
  if (!opened.ok()) return std::move(opened).error();
  if (!*opened) return Json(nullptr);
  return Json((*opened)->ToJson());
}

}  // namespace

// The handlers in the returned object keep a plain pointer to the service and do not own it, so
// the service must outlive that object.
platform::webview::BoundService BindStudioService(StudioService& service) {
  StudioService* s = &service;
  servicekit::Binder b("StudioService");
  // The current flow and the flow files to open.
  b.Add("SetFlow", [s](const DocumentArgs& a) -> R {
    // The document is loaded in full before the service's flow is replaced; when loading fails the
    // handler returns here and SetFlow is not called.
    auto flow = flowmanager::LoadFlowFromStringWithDir(a.Text(), s->FlowsDir());
    if (!flow.ok()) return std::move(flow).error();
    return Json(s->SetFlow(std::move(*flow)));
  });
  b.Add("GetFlow", [s](const Json&) { return FlowDocument(s->GetFlow()); });
  b.Add("ResetFlowState", [s](const Json&) -> R {
    s->ResetFlowState();
    return Json(nullptr);
  });
  b.Add("ListRecentFlows",
        [s](const LimitArgs& a) { return RecordList(s->ListRecentFlows(a.limit)); });
  b.Add("ListAllFlows", [s](const Json&) { return RecordList(s->ListAllFlows()); });
  // The palette and the inventories.
  b.Add("GetBlockPalette", [s](const Json&) -> R { return Records(s->GetBlockPalette()); });
  b.Add("GetToolInventory", [s](const Json&) -> R { return RecordsOrNull(s->GetToolInventory()); });
  // TRY leaves the handler with the error, so ToJson runs only on an offer that was made.
  b.Add("GetNodeToolOffer", [s](const NodeRecordArgs& a) -> R {
    return Json(TRY(s->GetNodeToolOffer(a.node)).ToJson());
  });
  b.Add("GetToolVariants", [s](const servicekit::GeneArg& a) -> R {
    return Json(s->GetToolVariants(a.gene).ToJson());
  });
  b.Add("GetDataspaceInventory",
        [s](const Json&) -> R { return RecordsOrNull(s->GetDataspaceInventory()); });
  b.Add("GetAvailableIcons", [s](const Json&) -> R { return Records(s->GetAvailableIcons()); });
  // Expression checks.
  b.Add("LintConnectionFilter",
        [](const SourceArgs& a) -> R { return Records(LintConnectionFilter(a.source)); });
  // The lint handlers capture no service pointer: they pass the text alone to free functions and
  // do not consult the service's current flow.
  b.Add("LintExpression",
        [](const SourceArgs& a) -> R { return Records(LintExpression(a.source)); });
  b.Add("ValidateRegexPatterns", [](const PatternsArgs& a) -> R {
    return Json(ValidateRegexPatterns(a.patterns).ToJson());
  });
  // Agent flows.
  b.Add("GetAvailableFlowFiles",
        [s](const Json&) -> R { return RecordsOrNull(s->GetAvailableFlowFiles()); });
  b.Add("ValidateAgentReference", [s](const ReferenceArgs& a) -> R {
    return Json(s->ValidateAgentReference(a.reference).ToJson());
  });
  // Canvas edits, checked only.
  b.Add("NewNodeInFlow",
        [s](const NodeArgs& a) { return servicekit::AsJson(s->NewNodeInFlow(a.id, a.spatial)); });
  b.Add("SaveNodeEdits",
        [s](const EditArgs& a) { return servicekit::AsJson(s->SaveNodeEdits(a.edit)); });
  b.Add("UpdateNodePosition",
        [s](const NodeArgs& a) { return Done(s->UpdateNodePosition(a.id, a.spatial)); });
  b.Add("DeleteNode", [s](const IdArgs& a) { return Done(s->DeleteNode(a.id)); });
  b.Add("NewConnection",
        [s](const ConnectionArgs& a) { return Done(s->NewConnection(a.id, a.from, a.to)); });
  b.Add("DeleteConnection",
        [s](const DeleteConnectionArgs& a) { return Done(s->DeleteConnection(a.id, a.cascaded)); });
  b.Add("SetConnectionFilter",
        [s](const FilterArgs& a) { return Done(s->SetConnectionFilter(a.id, a.filter)); });
  // Canvas and flow file.
  b.Add("FlowToSaveFormat", [s](const CanvasArgs& a) -> R {
    return servicekit::AsJson(s->FlowToSaveFormat(a.flow_id, a.nodes, a.connections));
  });
  // A cancel answers none, a save the file written: the page counts only a save as one.
  b.Add("SaveFlow", [s](const CanvasArgs& a) -> R {
    // A failed save leaves through TRY, so an empty path below can only mean a cancel.
    const std::string path = TRY(s->SaveFlow(a.flow_id, a.nodes, a.connections));
    return path.empty() ? Json(nullptr) : Json(path);
  });
  b.Add("DebugFlow", [s](const CanvasArgs& a) -> R {
    // The result is kept in a variable so that its error can be returned before the value is read.
    auto next = s->DebugFlow(a.flow_id, a.nodes, a.connections);
    if (!next.ok()) return std::move(next).error();
    return Json(next->ToJson());
  });
  // The flow's settings.
  b.Add("SetFlowMetadata", [s](const MetadataArgs& a) -> R {
    return servicekit::Done(s->SetFlowMetadata(a.name, a.description, a.version));
  });
  b.Add("SetFlowDefaultToolPermission", [s](const PermissionArgs& a) -> R {
    return servicekit::Done(s->SetFlowDefaultToolPermission(a.permission));
  });
  // When no default is set the page gets null, which is what a default-constructed Json holds.
  b.Add("GetFlowDefaultToolPermission",
        [s](const Json&) -> R { return s->GetFlowDefaultToolPermission().value_or(Json()); });
  // Opening.
  b.Add("ListRegistryFlows", [s](const Json&) -> R { return Records(s->ListRegistryFlows()); });
  // The three ways to open a flow all answer through Payload, so the page can handle error, null
  // and canvas alike for each of them.
  b.Add("OpenFlow", [s](const IdArgs& a) { return Payload(s->OpenFlow(a.id)); });
  b.Add("OpenFlowFromPath",
        [s](const PathArgs& a) { return Payload(s->OpenFlowFromPath(a.path)); });
  b.Add("OpenRegistryFlow",
        [s](const RegistryFlowArgs& a) { return Payload(s->OpenRegistryFlow(a.name)); });
  // File dialogs; the page lists the flows folder itself only where these are missing.
  b.Add("DialogSaveFlow", [s](const Json&) -> R { return Json(s->DialogSaveFlow()); });
  b.Add("DialogOpenFlow", [s](const Json&) -> R { return Json(s->DialogOpenFlow()); });
  // A constant answer: neither the service nor the platform is asked.
  b.Add("IsDarwin", [](const Json&) -> R { return Json(false); });
  b.AddDialogs(service.dialogs());
  // Take hands over what the binder has collected, so a new method has to be added above this
  // line.
  return b.Take();
}

}  // namespace serviceStudio
