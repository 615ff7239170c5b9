// What a tool may reach when a block calls it, stored per flow, per block and
// per tool and merged field by field, the most specific level winning.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "flowmanager/value.h"

namespace flowmanager {

struct ParamConstraint {
  TextList allowlist;
  TextList denylist;
  std::string regex;
  std::int64_t max_length = 0;  // 0: no limit
  std::int64_t min_length = 0;

  bool operator==(const ParamConstraint&) const = default;
};

struct ToolPermission {
  std::string approval_policy;  // "allow" or "deny"; empty leaves it to the level above
  TextList url_allowlist;
  TextList url_denylist;
  TextList ip_allowlist;
  TextList ip_denylist;
  TextList path_allowlist;
  TextList path_denylist;
  TextList path_read_only;
  IntList port_allowlist;
  IntList port_denylist;
  std::map<std::string, ParamConstraint> param_constraints;

  // True when nothing is set.
  bool IsEmpty() const;
  bool operator==(const ToolPermission&) const = default;
};

// No permission counts as empty.
bool IsEmpty(const PermissionPtr& permission);

// `base` with every field that `other` sets taken from `other`; lists and the
// constraint map are taken whole, never combined. With one side absent the
// other is returned itself.
PermissionPtr Merge(const PermissionPtr& base, const PermissionPtr& other);

// A permission from its loose form (decoded JSON or the Studio's record);
// none when the map is absent or sets nothing. Constraints are not read from
// the loose form.
PermissionPtr ParseToolPermissionMap(const ValueMap* map);

// The JSON form; every member is left out when empty.
base::OrderedJson ToJson(const ToolPermission& permission);
// Fails on a member of the wrong kind.
base::Result<ToolPermission> ToolPermissionFromJson(const base::Json& json);

}  // namespace flowmanager
