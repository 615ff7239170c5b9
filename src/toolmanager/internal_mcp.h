// InternalMCP — the provider through which callables of the application itself become
// tools (the flow engine's block-owned tools, under the provider name "internal"). A
// tool's input schema comes from the parameter types of its callable and optional
// descriptors; a call binds the JSON arguments to the parameters with lenient
// conversions, runs the callable with the call's metadata as its last argument, and shapes
// what it returns into a result object:
//   void or an ok Status → {}; a failed Status or Result → that error;
//   one value or an ok Result<T> → {"result": value};
//   a tuple ending in an ok Status → {"result": first} for two, a list for more;
//   a tuple not ending in a Status → {"result": [all]}.
// The callable's last parameter is `const Metadata&`; the parameters before it are the
// tool's (binding.h says which types are understood and how records declare fields).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "toolmanager/binding.h"
#include "toolmanager/provider.h"

namespace toolmanager {

using Metadata = std::map<std::string, base::Json>;

struct ParamDescriptor {
  std::string Name;
  std::string Description;
  std::vector<std::string> Enum;  // the allowed values; empty allows any
};

struct ToolOptions {
  std::string TaskSupport;
};

// Fails with "value %q is not one of the allowed values [a b]" unless the argument's text
// form is one of `allowed` exactly.
base::Status validateEnum(const std::vector<std::string>& allowed, const base::Json& argument);

namespace internal {

// A registered callable with its parameter list made generic.
struct Callable {
  // The input schema for these descriptors, or why there is none.
  std::function<base::Result<base::Json>(const std::vector<ParamDescriptor>&)> schema;
  // Binds, calls and shapes; a binding failure reads "argument build failed for <name>: ...".
  std::function<base::Result<base::Json>(const std::string& name, const base::Json& arguments,
                                         const std::vector<ParamDescriptor>& descriptors,
                                         const Metadata& metadata)>
      call;
};

// What the generic code needs to know of one parameter.
struct ParamKind {
  bool record = false;  // a record or an optional record
  bool map = false;     // a string-keyed map
};

// The schema of a callable's parameters (P and what the single parameter is).
base::Result<base::Json> BuildSchema(const std::vector<base::Json>& param_schemas, ParamKind first,
                                     const base::Json& record_properties,
                                     const std::vector<std::string>& record_required,
                                     const std::vector<ParamDescriptor>& descriptors);

// The argument of each parameter after the rules of naming, fallback and enum checks;
// the converters run on them afterwards.
base::Result<std::vector<const base::Json*>> PickArguments(
    std::size_t count, ParamKind first, const base::Json& arguments,
    const std::vector<ParamDescriptor>& descriptors, std::vector<std::string>& names);

template <typename T>
ParamKind KindOf() {
  using S = binding::Strip<T>;
  return {binding::is_record<S>::value, binding::is_map<T>::value};
}

template <typename T>
base::Result<std::tuple<T>> BindOne(const base::Json* arg, const base::Json& all, ParamKind kind,
                                    const std::string& name, bool many) {
  if (kind.record) {
    T value{};
    TRY(binding::Decode(all, value));
    return std::tuple<T>(std::move(value));
  }
  if constexpr (binding::is_map<T>::value) {
    if (!many) {
      T value{};
      TRY(binding::Decode(all, value));
      return std::tuple<T>(std::move(value));
    }
  }
  auto converted = binding::Convert<T>(*arg);
  if (!converted.ok()) {
    if (many)
      return base::Error::Wrap("param " + name + " conversion failed",
                               std::move(converted).error());
    return std::move(converted).error();
  }
  return std::tuple<T>(std::move(*converted));
}

template <typename... Ps>
base::Result<std::tuple<Ps...>> BindAll(const std::vector<const base::Json*>& args,
                                        const base::Json& all,
                                        const std::vector<std::string>& names) {
  constexpr bool many = sizeof...(Ps) > 1;
  std::tuple<Ps...> out;
  std::optional<base::Error> failure;
  std::size_t i = 0;
  auto bind = [&](auto& slot) {
    using T = std::remove_cvref_t<decltype(slot)>;
    const std::size_t at = i++;
    if (failure) return;
    auto one = BindOne<T>(args[at], all, many ? ParamKind{} : KindOf<T>(), names[at], many);
    if (!one.ok()) {
      failure = std::move(one).error();
      return;
    }
    slot = std::move(std::get<0>(*one));
  };
  std::apply([&](auto&... slot) { (bind(slot), ...); }, out);
  if (failure) return std::move(*failure);
  return out;
}

template <typename T>
struct is_result : std::false_type {};
template <typename T>
struct is_result<base::Result<T>> : std::true_type {};
template <typename T>
struct is_tuple : std::false_type {};
template <typename... Ts>
struct is_tuple<std::tuple<Ts...>> : std::true_type {};

template <typename... Ts, std::size_t... I>
base::Json ListOf(const std::tuple<Ts...>& values, std::index_sequence<I...>) {
  base::Json out = base::Json::array();
  (out.push_back(binding::Encode(std::get<I>(values))), ...);
  return out;
}

template <typename R>
base::Result<base::Json> Shape(R&& r) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<T, base::Status>) {
    if (!r.ok()) return std::move(r).error();
    return base::Json::object();
  } else if constexpr (is_result<T>::value) {
    if (!r.ok()) return std::move(r).error();
    return base::Json{{"result", binding::Encode(*r)}};
  } else if constexpr (is_tuple<T>::value) {
    constexpr std::size_t n = std::tuple_size_v<T>;
    using Last = std::remove_cvref_t<std::tuple_element_t<n - 1, T>>;
    if constexpr (std::is_same_v<Last, base::Status>) {
      const base::Status& status = std::get<n - 1>(r);
      if (!status.ok()) return status.error();
      if constexpr (n == 1) {
        return base::Json::object();
      } else if constexpr (n == 2) {
        return base::Json{{"result", binding::Encode(std::get<0>(r))}};
      } else {
        return base::Json{{"result", ListOf(r, std::make_index_sequence<n - 1>())}};
      }
    } else {
      return base::Json{{"result", ListOf(r, std::make_index_sequence<n>())}};
    }
  } else {
    return base::Json{{"result", binding::Encode(r)}};
  }
}

template <typename R, typename Params>
struct Maker;

template <typename R, typename... Ps>
struct Maker<R, std::tuple<Ps...>> {
  template <typename Fn>
  static Callable Make(Fn fn) {
    Callable c;
    std::vector<ParamKind> kinds = {KindOf<Ps>()...};
    const ParamKind first = kinds.empty() ? ParamKind{} : kinds.front();
    std::vector<base::Json> schemas = {binding::SchemaFor<Ps>()...};
    base::Json properties = base::Json::object();
    std::vector<std::string> required;
    if constexpr (sizeof...(Ps) == 1) {
      using S = binding::Strip<std::tuple_element_t<0, std::tuple<Ps...>>>;
      if constexpr (binding::is_record<S>::value) binding::RecordSchema<S>(properties, required);
    }
    c.schema = [=](const std::vector<ParamDescriptor>& descriptors) {
      return BuildSchema(schemas, first, properties, required, descriptors);
    };
    c.call = [fn = std::move(fn), first](const std::string& name, const base::Json& arguments,
                                         const std::vector<ParamDescriptor>& descriptors,
                                         const Metadata& metadata) -> base::Result<base::Json> {
      const std::string what = "argument build failed for " + name;
      std::vector<std::string> names;
      auto picked =
          TRY_WRAP(what, PickArguments(sizeof...(Ps), first, arguments, descriptors, names));
      auto bound = TRY_WRAP(what, BindAll<Ps...>(picked, arguments, names));
      if constexpr (std::is_void_v<R>) {
        std::apply([&](auto&... p) { fn(p..., metadata); }, bound);
        return base::Json::object();
      } else {
        return Shape(std::apply([&](auto&... p) { return fn(p..., metadata); }, bound));
      }
    };
    return c;
  }
};

template <typename Tuple, std::size_t... I>
std::tuple<std::remove_cvref_t<std::tuple_element_t<I, Tuple>>...> Front(std::index_sequence<I...>);

template <typename R, typename... Args>
Callable MakeCallable(std::function<R(Args...)> fn) {
  static_assert(sizeof...(Args) >= 1, "a tool's callable takes the call's metadata last");
  using Last = std::tuple_element_t<sizeof...(Args) - 1, std::tuple<Args...>>;
  static_assert(std::is_same_v<std::remove_cvref_t<Last>, Metadata>,
                "a tool's callable takes the call's metadata last");
  using Params =
      decltype(Front<std::tuple<Args...>>(std::make_index_sequence<sizeof...(Args) - 1>()));
  return Maker<R, Params>::Make(std::move(fn));
}

}  // namespace internal

class InternalMCP final : public MCPProvider {
 public:
  InternalMCP(std::string name, bool is_internal)
      : Name(std::move(name)), isInternal(is_internal) {}

  std::string GetName() const override { return Name; }
  bool IsInternal() const override { return isInternal; }
  std::vector<schemas::Tool> GetTools() const override;
  std::vector<schemas::Prompt> GetPrompts() const override { return {}; }
  std::vector<schemas::Resource> GetResources() const override { return {}; }
  base::Result<base::Json> CallTool(const base::ContextPtr& ctx, const schemas::Tool& tool,
                                    const base::Json& arguments) override;
  base::Result<base::Json> CallToolInternal(const base::ContextPtr& ctx, const schemas::Tool& tool,
                                            const base::Json& metadata,
                                            const base::Json& arguments) override;
  base::Result<base::Json> CallPrompt(const schemas::Prompt& prompt,
                                      const base::Json& arguments) override;
  base::Result<base::Json> CallResource(const schemas::Resource& resource,
                                        const base::Json& arguments) override;

  // Registers a tool; a name registered again gets a second definition and its callable is
  // replaced. The callable is a std::function or a lambda whose last parameter is
  // `const Metadata&`.
  template <typename F>
  base::Status AddTool(const std::string& name, const std::string& description, F&& fn) {
    return AddToolWithOptions(name, description, std::forward<F>(fn), {}, std::nullopt);
  }
  template <typename F>
  base::Status AddToolWithParams(const std::string& name, const std::string& description, F&& fn,
                                 std::vector<ParamDescriptor> descriptors) {
    return AddToolWithOptions(name, description, std::forward<F>(fn), std::move(descriptors),
                              std::nullopt);
  }
  template <typename F>
  base::Status AddToolWithOptions(const std::string& name, const std::string& description, F&& fn,
                                  std::vector<ParamDescriptor> descriptors,
                                  std::optional<ToolOptions> options) {
    auto function = std::function(std::forward<F>(fn));
    if (!function)
      return Register(name, description, std::nullopt, std::move(descriptors), options);
    return Register(name, description, internal::MakeCallable(std::move(function)),
                    std::move(descriptors), options);
  }

 private:
  base::Status Register(const std::string& name, const std::string& description,
                        std::optional<internal::Callable> callable,
                        std::vector<ParamDescriptor> descriptors,
                        const std::optional<ToolOptions>& options);

  const std::string Name;
  const bool isInternal;
  mutable std::shared_mutex mu;
  std::vector<schemas::Tool> Tools;
  std::map<std::string, internal::Callable> internalTools;
  std::map<std::string, std::vector<ParamDescriptor>> paramDescs;
};

}  // namespace toolmanager
