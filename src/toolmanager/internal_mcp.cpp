/*
 * Turns registered callables into tools and runs them by name. Registration derives a JSON schema
 * from the parameter schemas and descriptors, then stores the definition, callable and descriptors
 * under one mutex. A call copies the callable and descriptors out under a shared lock and runs
 * unlocked; the callable then comes back into PickArguments to match JSON arguments to parameters
 * before converting them. BuildSchema and PickArguments share the naming and count helpers, so the
 * names a schema advertises are the ones a call looks up; change them together.
 */
#include "toolmanager/internal_mcp.h"

#include <mutex>

#include "base/text.h"
#include "toolmanager/event_log.h"

namespace toolmanager {
namespace {

using base::Json;

// Overrides what the type's schema already says; an empty description or enum list leaves it
// untouched.
void Describe(Json& property, const ParamDescriptor& d) {
  if (!d.Description.empty()) property["description"] = d.Description;
  if (!d.Enum.empty()) property["enum"] = d.Enum;
}

// Numbering starts at one: without descriptors, index 0 is "param1" and index 1 is "param2".
std::string ParamName(std::size_t index, const std::vector<ParamDescriptor>& descriptors) {
  if (index < descriptors.size() && !descriptors[index].Name.empty())
    return descriptors[index].Name;
  return "param" + std::to_string(index + 1);
}

// The name of a single parameter that is not a record or map.
std::string SingleName(const std::vector<ParamDescriptor>& descriptors) {
  return descriptors.size() == 1 && !descriptors[0].Name.empty() ? descriptors[0].Name : "value";
}

// Two or more parameters take no descriptors or one for each.
base::Status CheckCount(std::size_t count, const std::vector<ParamDescriptor>& descriptors) {
  // For two parameters, zero or two descriptors pass, while one or three fail.
  if (descriptors.empty() || descriptors.size() == count) return base::Ok();
  return base::Error("descriptor count " + std::to_string(descriptors.size()) +
                     " does not match parameter count " + std::to_string(count));
}

// Expects both "properties" and "required" to be present; BuildSchema creates them up front, even
// when they stay empty.
schemas::MCPInputSchema ToInputSchema(const Json& schema) {
  schemas::MCPInputSchema out;
  out.type = "object";
  for (const auto& [k, v] : schema["properties"].items())
    out.properties[k] = v;
  for (const Json& r : schema["required"])
    out.required.push_back(r.get<std::string>());
  return out;
}

}  // namespace

// An empty list would refuse every value, so PickArguments calls this only when the descriptor has
// allowed values.
base::Status validateEnum(const std::vector<std::string>& allowed, const Json& argument) {
  const std::string text = binding::TextForm(argument);
  for (const std::string& a : allowed) {
    if (a == text) return base::Ok();
  }
  std::string list = "[";
  for (std::size_t i = 0; i < allowed.size(); ++i)
    list += (i ? " " : "") + allowed[i];
  return base::Error("value " + base::Quote(text) + " is not one of the allowed values " + list +
                     "]");
}

namespace internal {

base::Result<Json> BuildSchema(const std::vector<Json>& param_schemas, ParamKind first,
                               const Json& record_properties,
                               const std::vector<std::string>& record_required,
                               const std::vector<ParamDescriptor>& descriptors) {
  Json schema = {{"type", "object"}, {"properties", Json::object()}, {"required", Json::array()}};
  const std::size_t count = param_schemas.size();
  // With no parameters, descriptors are not looked at, so surplus ones raise no error.
  if (count == 0) return schema;
  if (count == 1) {
    // A map has no keys known beforehand, so its schema names no properties and requires none.
    if (first.map) return schema;
    if (first.record) {
      schema["properties"] = record_properties;
      schema["required"] = record_required;
      for (const auto& d : descriptors) {
        // Descriptors match record fields by name, not by position. The check also keeps a
        // descriptor for an unknown field from adding a property to the schema.
        if (schema["properties"].contains(d.Name)) Describe(schema["properties"][d.Name], d);
      }
      return schema;
    }
    if (descriptors.size() >= 2)
      return base::Error("single non-struct parameter but " + std::to_string(descriptors.size()) +
                         " ParamDescriptors provided");
    const std::string name = SingleName(descriptors);
    Json property = param_schemas[0];
    if (descriptors.size() == 1) Describe(property, descriptors[0]);
    schema["properties"][name] = std::move(property);
    schema["required"].push_back(name);
    return schema;
  }
  // From here a record or map is a property like any other; `first` matters only when there is a
  // single parameter.
  TRY(CheckCount(count, descriptors));
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = ParamName(i, descriptors);
    Json property = param_schemas[i];
    if (!descriptors.empty()) Describe(property, descriptors[i]);
    schema["properties"][name] = std::move(property);
    schema["required"].push_back(name);
  }
  return schema;
}

// The returned pointers refer into `arguments` or the static empty object, so `arguments` must
// outlive their use. On success with parameters, `names` (passed in empty) gains one entry per
// pointer, because BindAll indexes both by parameter position.
base::Result<std::vector<const Json*>> PickArguments(
    std::size_t count, ParamKind first, const Json& arguments,
    const std::vector<ParamDescriptor>& descriptors, std::vector<std::string>& names) {
  static const Json kEmpty = Json::object();
  // Anything but an object counts as no arguments, so a named parameter is then reported as
  // missing.
  const Json& args = arguments.is_object() ? arguments : kEmpty;
  auto find = [&](const std::string& name) -> const Json* {
    auto it = args.find(name);
    return it == args.end() ? nullptr : &*it;
  };
  std::vector<const Json*> out;
  if (count == 0) return out;
  if (count == 1) {
    // Keeps names[0] valid for BindAll even when a record or map takes the whole object and has no
    // name of its own.
    names.push_back("");
    if (first.record || first.map) return std::vector<const Json*>{&args};
    if (descriptors.size() >= 2)
      return base::Error("single parameter but " + std::to_string(descriptors.size()) +
                         " ParamDescriptors provided");
    const std::string name = SingleName(descriptors);
    names[0] = name;
    const Json* value = find(name);
    // Lookup goes from the exact name to "value" to a sole entry under any key. For a parameter
    // "city", {"value": "Oslo"} and {"town": "Oslo"} both bind "Oslo", but {"town": "Oslo", "zip":
    // 1} fails as missing.
    if (!value && name != "value") value = find("value");
    if (!value && args.size() == 1) value = &*args.begin();
    if (!value) return base::Error("missing required parameter: " + name);
    if (descriptors.size() == 1 && !descriptors[0].Enum.empty())
      TRY(validateEnum(descriptors[0].Enum, *value));
    out.push_back(value);
    return out;
  }
  TRY(CheckCount(count, descriptors));
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = ParamName(i, descriptors);
    const Json* value = find(name);
    // With several parameters there is no fallback: each must appear under its exact name. A key
    // holding JSON null counts as present here and is left to the converter.
    if (!value) return base::Error("missing required parameter: " + name);
    if (!descriptors.empty() && !descriptors[i].Enum.empty())
      TRY(validateEnum(descriptors[i].Enum, *value));
    names.push_back(name);
    out.push_back(value);
  }
  return out;
}

}  // namespace internal

base::Status InternalMCP::Register(const std::string& name, const std::string& description,
                                   std::optional<internal::Callable> callable,
                                   std::vector<ParamDescriptor> descriptors,
                                   const std::optional<ToolOptions>& options) {
  if (!callable) {
    LogToolEvent("error", "tool is nil", {"tool", name});
    return base::Error("tool is nil");
  }
  // The schema is built before the lock is taken, so a failure leaves the provider unchanged and
  // readers are not held up.
  auto schema = callable->schema(descriptors);
  if (!schema.ok()) {
    LogToolEvent("error", "failed to build input schema",
                 {"tool", name, "error", schema.error().message()});
    return base::Error::Wrap("failed to build input schema for " + name, std::move(schema).error());
  }
  schemas::Tool tool;
  tool.type = "function";
  tool.function.name = name;
  tool.function.description = description;
  tool.function.parameters = ToInputSchema(*schema);
  if (options && !options->TaskSupport.empty()) tool.task_support = options->TaskSupport;

  // The three containers change under one exclusive lock, so a concurrent call can't find the new
  // callable without the descriptors registered with it.
  std::unique_lock lock(mu);
  Tools.push_back(std::move(tool));
  internalTools[name] = std::move(*callable);
  if (!descriptors.empty()) paramDescs[name] = std::move(descriptors);
  return base::Ok();
}

// Returns a copy, so the caller can walk it while other threads register tools.
std::vector<schemas::Tool> InternalMCP::GetTools() const {
  std::shared_lock lock(mu);
  return Tools;
}

base::Result<Json> InternalMCP::CallTool(const base::ContextPtr& ctx, const schemas::Tool& tool,
                                         const Json& arguments) {
  return CallToolInternal(ctx, tool, Json::object(), arguments);
}

// Only the function name of `tool` is used to find the callable; its schema and other fields are
// not consulted.
base::Result<Json> InternalMCP::CallToolInternal(const base::ContextPtr& /*ctx*/,
                                                 const schemas::Tool& tool, const Json& metadata,
                                                 const Json& arguments) {
  const std::string& name = tool.function.name;
  internal::Callable callable;
  std::vector<ParamDescriptor> descriptors;
  {
    // Copying both out lets the lock go before the callable runs. A slow tool therefore doesn't
    // block registration, and a tool may register others on this provider without deadlocking.
    std::shared_lock lock(mu);
    auto it = internalTools.find(name);
    if (it == internalTools.end()) return base::Error("tool not found: " + name);
    callable = it->second;
    if (auto d = paramDescs.find(name); d != paramDescs.end()) descriptors = d->second;
  }
  // Metadata that is not an object reaches the callable as an empty map rather than as an error.
  Metadata meta;
  if (metadata.is_object()) {
    for (const auto& [k, v] : metadata.items())
      meta[k] = v;
  }
  // The callable runs to its end on the caller's thread: it is not handed the context.
  return callable.call(name, arguments, descriptors, meta);
}

// Always an error, in keeping with GetPrompts, which lists none.
base::Result<Json> InternalMCP::CallPrompt(const schemas::Prompt& prompt, const Json&) {
  return base::Error("INTERNAL prompt call not implemented: " + prompt.name);
}

base::Result<Json> InternalMCP::CallResource(const schemas::Resource& resource, const Json&) {
  return base::Error("INTERNAL resource call not implemented: " + resource.name);
}

}  // namespace toolmanager
