/*
 * Combines tool permissions and converts them between loose value maps, JSON and the
 * ToolPermission struct. ParseToolPermissionMap reads the loose form and gives null when it finds
 * nothing, which Merge and IsEmpty accept as "no permission". ToJson and ToolPermissionFromJson
 * share the two field lists at the top, so both directions use the same keys. The map of parameter
 * constraints is handled apart from those lists, one object per parameter name.
 */
#include "flowmanager/tool_permission.h"

#include "base/utf8.h"
#include "schemas/json_fields.h"

namespace flowmanager {
namespace {

using schemas::json::kOmitEmpty;

// Serves both directions: ToJson calls it with a Writer and a const record, ToolPermissionFromJson
// with a Reader and a record to fill. A key added or renamed here changes both at once.
template <typename F, typename R>
void ParamConstraintFields(F& field, R& r) {
  field("allowlist", r.allowlist, kOmitEmpty);
  field("denylist", r.denylist, kOmitEmpty);
  field("regex", r.regex, kOmitEmpty);
  field("max_length", r.max_length, kOmitEmpty);
  field("min_length", r.min_length, kOmitEmpty);
}

// Leaves out param_constraints, which ToJson and ToolPermissionFromJson nest themselves. A new
// field belongs here and also in IsEmpty, Merge and ParseToolPermissionMap, which name the fields
// one by one.
template <typename F, typename R>
void ToolPermissionFields(F& field, R& r) {
  field("approval_policy", r.approval_policy, kOmitEmpty);
  field("url_allowlist", r.url_allowlist, kOmitEmpty);
  field("url_denylist", r.url_denylist, kOmitEmpty);
  field("ip_allowlist", r.ip_allowlist, kOmitEmpty);
  field("ip_denylist", r.ip_denylist, kOmitEmpty);
  field("path_allowlist", r.path_allowlist, kOmitEmpty);
  field("path_denylist", r.path_denylist, kOmitEmpty);
  field("path_read_only", r.path_read_only, kOmitEmpty);
  field("port_allowlist", r.port_allowlist, kOmitEmpty);
  field("port_denylist", r.port_denylist, kOmitEmpty);
}

// Returns a reference to one of its arguments, so the result must be copied while both are alive,
// as the assignments in Merge do.
template <typename T>
const T& Pick(const T& base, const T& other) {
  return other.empty() ? base : other;
}

}  // namespace

// ParseToolPermissionMap uses this to decide between a permission and null, so a field left out
// here would be dropped when it is the only one set.
bool ToolPermission::IsEmpty() const {
  return approval_policy.empty() && url_allowlist.empty() && url_denylist.empty() &&
         ip_allowlist.empty() && ip_denylist.empty() && path_allowlist.empty() &&
         path_denylist.empty() && path_read_only.empty() && port_allowlist.empty() &&
         port_denylist.empty() && param_constraints.empty();
}

bool IsEmpty(const PermissionPtr& permission) {
  return permission == nullptr || permission->IsEmpty();
}

// Lists are replaced whole, not joined: a url_allowlist of [a, b] merged with [c] gives [c]. An
// empty field in `other` keeps the one from `base`, so a merge cannot clear a restriction. With
// one side null the other pointer itself is returned, not a copy.
PermissionPtr Merge(const PermissionPtr& base, const PermissionPtr& other) {
  if (base == nullptr) return other;
  if (other == nullptr) return base;
  auto out = std::make_shared<ToolPermission>();
  out->approval_policy = Pick(base->approval_policy, other->approval_policy);
  out->url_allowlist = Pick(base->url_allowlist, other->url_allowlist);
  out->url_denylist = Pick(base->url_denylist, other->url_denylist);
  out->ip_allowlist = Pick(base->ip_allowlist, other->ip_allowlist);
  out->ip_denylist = Pick(base->ip_denylist, other->ip_denylist);
  out->path_allowlist = Pick(base->path_allowlist, other->path_allowlist);
  out->path_denylist = Pick(base->path_denylist, other->path_denylist);
  out->path_read_only = Pick(base->path_read_only, other->path_read_only);
  out->port_allowlist = Pick(base->port_allowlist, other->port_allowlist);
  out->port_denylist = Pick(base->port_denylist, other->port_denylist);
  out->param_constraints = Pick(base->param_constraints, other->param_constraints);
  return out;
}

PermissionPtr ParseToolPermissionMap(const ValueMap* map) {
  if (map == nullptr) return nullptr;
  auto out = std::make_shared<ToolPermission>();
  if (const auto* policy = Find(map, "approval_policy")) {
    // A policy that is not text is ignored, and one made of blanks alone trims to empty, which
    // counts as unset.
    if (const auto* text = policy->get_if<std::string>()) {
      out->approval_policy = std::string(base::TrimSpace(*text));
    }
  }
  out->url_allowlist = ParseStringSlice(Find(map, "url_allowlist"));
  out->url_denylist = ParseStringSlice(Find(map, "url_denylist"));
  out->ip_allowlist = ParseStringSlice(Find(map, "ip_allowlist"));
  out->ip_denylist = ParseStringSlice(Find(map, "ip_denylist"));
  out->path_allowlist = ParseStringSlice(Find(map, "path_allowlist"));
  out->path_denylist = ParseStringSlice(Find(map, "path_denylist"));
  out->path_read_only = ParseStringSlice(Find(map, "path_read_only"));
  // Both spellings of the read-only key occur in loose forms.
  if (out->path_read_only.empty()) {
    // Read only when the first spelling gave nothing; if both keys hold paths, "path_read_only"
    // wins and the lists are not joined.
    out->path_read_only = ParseStringSlice(Find(map, "path_readonly"));
  }
  out->port_allowlist = ParseIntSlice(Find(map, "port_allowlist"));
  out->port_denylist = ParseIntSlice(Find(map, "port_denylist"));
  // A map with no usable entry counts as no permission, so Merge then returns the other side
  // unchanged.
  if (out->IsEmpty()) return nullptr;
  return out;
}

base::OrderedJson ToJson(const ToolPermission& permission) {
  base::OrderedJson out = base::OrderedJson::object();
  schemas::json::Writer writer(out);
  ToolPermissionFields(writer, permission);
  // The key is written only when there are constraints, in line with kOmitEmpty for the other
  // fields.
  if (!permission.param_constraints.empty()) {
    auto& constraints = out["param_constraints"] = base::OrderedJson::object();
    for (const auto& [name, constraint] : permission.param_constraints) {
      auto& item = constraints[name] = base::OrderedJson::object();
      schemas::json::Writer item_writer(item);
      ParamConstraintFields(item_writer, constraint);
    }
  }
  return out;
}

// Decode errors thrown inside come back as a base::Error with the same text. Unlike
// ParseToolPermissionMap, an object with no known key gives an empty permission here, not a
// failure.
base::Result<ToolPermission> ToolPermissionFromJson(const base::Json& json) {
  try {
    schemas::json::ExpectObject(json);
    ToolPermission out;
    schemas::json::Reader reader(json);
    ToolPermissionFields(reader, out);
    const base::Json* constraints = base::FindKey(json, "param_constraints");
    // An explicit null is treated like an absent key; another value that is not an object fails
    // the whole decode.
    if (constraints != nullptr && !constraints->is_null()) {
      if (!constraints->is_object()) {
        throw schemas::DecodeError("cannot decode " +
                                   std::string(schemas::json::KindName(*constraints)) +
                                   " into field \"param_constraints\"");
      }
      for (auto it = constraints->begin(); it != constraints->end(); ++it) {
        schemas::json::ExpectObject(*it);
        ParamConstraint constraint;
        schemas::json::Reader item_reader(*it);
        ParamConstraintFields(item_reader, constraint);
        // An entry with an empty object is still stored, so the permission then no longer counts
        // as empty.
        out.param_constraints[it.key()] = std::move(constraint);
      }
    }
    return out;
  } catch (const schemas::DecodeError& e) {
    return base::Error(e.what());
  }
}

}  // namespace flowmanager
