/*
 * Turns loosely typed canvas JSON into plain values: texts, flags, kind codes, connector handles,
 * tool lists and permissions. Member looks a key up and gives null when it is missing, and the
 * readers take that null as "not set", so lookups and readers can be nested without checks between
 * them. Most readers rest on ToText, which trims, so blank and missing texts end up alike.
 * Unreadable input gives an empty value, zero or none instead of an error. Two key tables drive
 * both the reading and the writing of permissions.
 */
#include "serviceStudio/canvas_values.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <set>

#include "base/text.h"
#include "base/utf8.h"
#include "flowmanager/flow_folder.h"

namespace serviceStudio {
namespace {

using base::Json;
using flowmanager::TypeConnection;

std::string Trimmed(std::string_view text) {
  return std::string(base::TrimSpace(text));
}

bool EndsWithFold(std::string_view text, std::string_view suffix) {
  // The size test has to come first: with a shorter text the subtraction would wrap around and
  // substr would throw.
  return text.size() >= suffix.size() &&
         base::EqualFoldASCII(text.substr(text.size() - suffix.size()), suffix);
}

// Reads an optionally signed decimal integer that fills the whole text.
std::optional<std::int64_t> ReadDecimal(std::string_view text) {
  // from_chars accepts a minus sign but no plus sign, so "+20009" is read only after its sign is
  // removed.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars stops at the first character it cannot use. For "2.5" it reads 2 and stops at the
  // point, so the check on the end refuses the text. Values outside the 64-bit range come back as
  // an error and are refused too.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::int64_t Truncate(double d) {
  if (std::isnan(d)) return 0;
  // The constant is 2^63, one above INT64_MAX, which a double cannot hold exactly. Comparing with
  // >= therefore catches each value the cast below could not represent.
  if (d >= 9.2233720368547758e18) return INT64_MAX;
  if (d <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<std::int64_t>(d);
}

// The pointer leads into the object itself, so it is good only while that object lives and is not
// changed.
const Json* Member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Passing null through lets one lookup be made on the result of another.
const Json* Member(const Json* object, std::string_view key) {
  return object == nullptr ? nullptr : Member(*object, key);
}

std::string PlainDecimal(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  // Fixed notation without a precision is the shortest text that reads back exactly.
  char buf[400];
  // The buffer fits the longest results: the largest doubles have 309 digits before the point, and
  // 5e-324 takes 326 characters.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

std::string ToText(const Json* value) {
  return value == nullptr ? std::string() : ToText(*value);
}

std::string ToText(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "";
    case Json::value_t::string:
      return Trimmed(value.get_ref<const std::string&>());
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    // Kept apart from signed integers so that values above INT64_MAX keep their digits, up to
    // 18446744073709551615.
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    // A float with a whole value loses its point: 3.0 gives "3", the same text as the integer 3.
    case Json::value_t::number_float:
      return PlainDecimal(value.get<double>());
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    default:
      return Trimmed(value.dump());
  }
}

std::string LowerKey(std::string_view text) {
  std::string out = Trimmed(text);
  // The cast matters because tolower is undefined for negative char values, which bytes outside
  // ASCII can be.
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns a copy, so callers may pass temporary strings: those live until the end of the calling
// expression, and no view of them is kept.
std::string FirstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts) {
    std::string_view trimmed = base::TrimSpace(text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "";
}

bool ParseBoolFlag(const Json* value) {
  if (value == nullptr) return false;
  if (value->is_boolean()) return value->get<bool>();
  // Floats are tested before the general number case, where 0.5 would be cut to 0 and read as
  // false.
  if (value->is_number_float()) return value->get<double>() != 0;
  if (value->is_number()) return value->get<std::int64_t>() != 0;
  if (!value->is_string()) return false;
  std::string text = Trimmed(value->get_ref<const std::string&>());
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Texts are matched against this list and not read as numbers, so "2" is false although the
  // number 2 is true.
  return text == "1" || text == "on" || text == "yes" || text == "true";
}

TypeConnection ToConnectionType(const Json* value) {
  if (value == nullptr) return TypeConnection{0};
  if (value->is_number_float()) return TypeConnection{Truncate(value->get<double>())};
  // The JSON parser stores non-negative integers as unsigned, so a kind such as 20009 in page data
  // arrives here. is_number_integer is also true for unsigned values, which is why this test
  // stands first.
  if (value->is_number_unsigned()) {
    return TypeConnection{static_cast<std::int64_t>(value->get<std::uint64_t>())};
  }
  if (value->is_number_integer()) return TypeConnection{value->get<std::int64_t>()};
  if (value->is_string()) {
    return TypeConnection{ReadDecimal(Trimmed(value->get_ref<const std::string&>())).value_or(0)};
  }
  // Booleans, lists, objects and JSON null have no kind; true does not become 1.
  return TypeConnection{0};
}

std::vector<StudioConnector> ParseConnectorList(const Json* value) {
  std::vector<StudioConnector> out;
  if (value == nullptr || !value->is_array()) return out;
  for (const Json& entry : *value) {
    if (!entry.is_object()) continue;
    // The camel-case key goes first, and a blank value there falls through to the other spelling:
    // {"handleId": " ", "handle_id": "c"} gives "c".
    std::string handle =
        FirstNonEmpty({ToText(Member(entry, "handleId")), ToText(Member(entry, "handle_id"))});
    if (handle.empty()) continue;
    TypeConnection kind = ToConnectionType(Member(entry, "connectionType"));
    // Zero stands for both missing and unreadable, so either one moves on to the second spelling
    // and then to the default kind.
    if (Code(kind) == 0) kind = ToConnectionType(Member(entry, "connection_type"));
    if (Code(kind) == 0) kind = flowmanager::ConnectionTypeDefault;
    out.push_back({std::move(handle), ToText(Member(entry, "label")), kind});
  }
  return out;
}

std::string ComputeConnectorHandleID(std::string_view node_id, std::string_view direction,
                                     std::string_view handle_id, std::string_view label,
                                     TypeConnection kind, std::size_t index) {
  std::string node = Trimmed(node_id);
  if (node.empty()) node = "node";
  // Any direction other than "out", compared without case, counts as "in".
  const bool out = base::EqualFoldASCII(direction, "out");
  std::string key = FirstNonEmpty({handle_id, label});
  // With neither handle id nor label, kind 20009 at index 1 gives the key "20009", and kind 0 at
  // index 3 gives "3".
  if (key.empty()) key = Code(kind) != 0 ? std::to_string(Code(kind)) : std::to_string(index);
  return node + (out ? "-out-" : "-in-") + key;
}

std::map<std::string, TypeConnection> BuildConnectorHandleMap(
    std::string_view node_id, std::string_view direction,
    const std::vector<StudioConnector>& connectors) {
  std::map<std::string, TypeConnection> out;
  for (std::size_t i = 0; i < connectors.size(); ++i) {
    const StudioConnector& c = connectors[i];
    // The index is the place in this vector. ParseConnectorList has already left out unusable
    // entries, so it can differ from the place in the page's list.
    out[ComputeConnectorHandleID(node_id, direction, c.handle_id, c.label, c.connection_type, i)] =
        c.connection_type;
  }
  return out;
}

flowmanager::TextList NormalizeToolNameList(const flowmanager::TextList& names) {
  flowmanager::TextList out;
  std::set<std::string> seen;
  for (const std::string& name : names) {
    std::string trimmed = Trimmed(name);
    // The set takes a copy before the text is moved into the result. The comparison is exact, so
    // "a" and "A" both stay.
    if (trimmed.empty() || !seen.insert(trimmed).second) continue;
    out.push_back(std::move(trimmed));
  }
  return out;
}

flowmanager::TextList ParseToolNames(const Json* value) {
  if (value == nullptr) return {};
  if (value->is_array()) {
    flowmanager::TextList names;
    // An object without a name gives an empty text, which the normalizing step drops. A bare
    // number counts as a name, so 5 becomes "5".
    for (const Json& entry : *value)
      names.push_back(entry.is_object() ? ToText(Member(entry, "name")) : ToText(entry));
    return NormalizeToolNameList(names);
  }
  if (!value->is_string()) return {};
  const std::string text = Trimmed(value->get_ref<const std::string&>());
  if (text.empty()) return {};
  flowmanager::TextList pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // At the last piece the comma position is npos; the length is then larger than what is left,
    // and substr stops at the end of the text. "a,,b" is cut into "a", "" and "b".
    pieces.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Without a comma the text is already trimmed and not blank, so there is nothing to normalize.
  if (pieces.size() == 1) return {text};
  return NormalizeToolNameList(pieces);
}

flowmanager::ToolConfigList ParseToolConfigs(const Json* value) {
  flowmanager::ToolConfigList out;
  if (value == nullptr || !value->is_array()) return out;
  std::set<std::string> seen;
  for (const Json& entry : *value) {
    flowmanager::StorageToolConfig config;
    if (entry.is_object()) {
      config.name = ToText(Member(entry, "name"));
      const Json* permission = Member(entry, "permission");
      if (permission != nullptr && permission->is_object()) {
        config.permission = ParseToolPermission(permission);
      }
    } else {
      config.name = ToText(entry);
    }
    // The name is marked as seen even when its entry has no permission, so a later entry of that
    // name cannot add one.
    if (config.name.empty() || !seen.insert(config.name).second) continue;
    out.push_back(std::move(config));
  }
  return out;
}

std::optional<flowmanager::TextList> ParseStringList(const Json* value) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  flowmanager::TextList out;
  for (const Json& entry : *value) {
    std::string text = ToText(entry);
    if (!text.empty()) out.push_back(std::move(text));
  }
  // None instead of an empty list lets ParseToolPermission leave the field untouched.
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<flowmanager::IntList> ParseIntList(const Json* value) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  flowmanager::IntList out;
  // Texts and booleans are skipped, not converted: [443, 8080.9, "22", true] gives 443 and 8080.
  for (const Json& entry : *value) {
    if (entry.is_number_float()) {
      out.push_back(Truncate(entry.get<double>()));
    } else if (entry.is_number_unsigned()) {
      out.push_back(static_cast<std::int64_t>(entry.get<std::uint64_t>()));
    } else if (entry.is_number_integer()) {
      out.push_back(entry.get<std::int64_t>());
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

namespace {

// The canvas keys of the permission's lists, in the order they are written.
struct TextField {
  std::string_view key;
  flowmanager::TextList flowmanager::ToolPermission::*field;
};
// Pairs each canvas key with the field it fills. Reading and writing both loop over this table, so
// an entry added here works in both directions. The last key differs from its field's name.
constexpr TextField kTextFields[] = {
    {"url_allowlist", &flowmanager::ToolPermission::url_allowlist},
    {"url_denylist", &flowmanager::ToolPermission::url_denylist},
    {"ip_allowlist", &flowmanager::ToolPermission::ip_allowlist},
    {"ip_denylist", &flowmanager::ToolPermission::ip_denylist},
    {"path_allowlist", &flowmanager::ToolPermission::path_allowlist},
    {"path_denylist", &flowmanager::ToolPermission::path_denylist},
    {"path_readonly", &flowmanager::ToolPermission::path_read_only},
};
struct IntField {
  std::string_view key;
  flowmanager::IntList flowmanager::ToolPermission::*field;
};
constexpr IntField kIntFields[] = {
    {"port_allowlist", &flowmanager::ToolPermission::port_allowlist},
    {"port_denylist", &flowmanager::ToolPermission::port_denylist},
};

}  // namespace

flowmanager::PermissionPtr ParseToolPermission(const Json* object) {
  if (object == nullptr || !object->is_object()) return nullptr;
  auto out = std::make_shared<flowmanager::ToolPermission>();
  // The policy is kept exactly as written, without trimming, and a value that is not text is
  // ignored.
  if (const Json* policy = Member(*object, "approval_policy"); policy && policy->is_string()) {
    out->approval_policy = policy->get<std::string>();
  }
  for (const TextField& f : kTextFields)
    if (auto list = ParseStringList(Member(*object, f.key))) (*out).*f.field = std::move(*list);
  for (const IntField& f : kIntFields)
    if (auto list = ParseIntList(Member(*object, f.key))) (*out).*f.field = std::move(*list);
  // An object that set nothing becomes null, so "no permission" has one form for the callers.
  if (out->IsEmpty()) return nullptr;
  return out;
}

std::optional<Json> ToolPermissionToMap(const flowmanager::PermissionPtr& permission) {
  if (permission == nullptr) return std::nullopt;
  Json out = Json::object();
  if (!permission->approval_policy.empty()) out["approval_policy"] = permission->approval_policy;
  for (const TextField& f : kTextFields)
    if (!((*permission).*f.field).empty()) out[f.key] = (*permission).*f.field;
  for (const IntField& f : kIntFields)
    if (!((*permission).*f.field).empty()) out[f.key] = (*permission).*f.field;
  // Reached with nothing written when the permission holds only parameter constraints.
  if (out.empty()) return std::nullopt;
  return out;
}

std::string EnsureOrluneFlowSuffix(std::string_view path) {
  using flowmanager::kFlowFileSuffix;
  std::string out = Trimmed(path);
  if (out.empty()) return out;
  const std::size_t n = kFlowFileSuffix.size();
  // Takes one suffix off as long as two stand at the end, so the first copy remains with its own
  // spelling: three in a row take two rounds.
  while (out.size() >= 2 * n && EndsWithFold(out, kFlowFileSuffix) &&
         EndsWithFold(std::string_view(out).substr(0, out.size() - n), kFlowFileSuffix)) {
    out = Trimmed(std::string_view(out).substr(0, out.size() - n));
  }
  // Has to come before the ".flow" handling below, since the full suffix ends in ".flow" too and
  // would be cut and then doubled.
  if (EndsWithFold(out, kFlowFileSuffix)) return out;
  if (EndsWithFold(out, ".orlune.gene")) return out + ".flow";
  if (!EndsWithFold(out, ".flow")) return out + std::string(kFlowFileSuffix);
  // The 5 is the length of ".flow". Dots left at the end of the stem are dropped because the
  // suffix brings its own: "/d/a..flow" leaves "/d/a." and then "/d/a".
  std::string stem = Trimmed(std::string_view(out).substr(0, out.size() - 5));
  while (!stem.empty() && stem.back() == '.')
    stem.pop_back();
  return stem + std::string(kFlowFileSuffix);
}

}  // namespace serviceStudio
