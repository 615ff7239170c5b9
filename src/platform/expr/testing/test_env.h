// Environments for the tests: a filter's run-time environment over a small message, host
// functions shaped like the Expression block's, and the two declared lint environments.
#pragma once

#include <stdexcept>
#include <string>

#include "base/json.h"
#include "platform/expr/expr.h"

namespace platform::expr::testing {

struct TestMessage {
  std::string text;
};

inline const FieldTable<TestMessage>& MessageFields() {
  static const FieldTable<TestMessage> table{
      .type_name = "ExpMessage",
      .names = {"ContentType", "Text", "Size"},
      .readers = {
          [](const std::shared_ptr<const TestMessage>&) { return Value("text/plain"); },
          // The text is seen in place, not copied.
          [](const std::shared_ptr<const TestMessage>& m) {
            return Value(std::shared_ptr<const std::string>(m, &m->text));
          },
          [](const std::shared_ptr<const TestMessage>& m) {
            return Value(static_cast<std::int64_t>(m->text.size()));
          },
      }};
  return table;
}

inline Value Usage(std::int64_t prompt, std::int64_t response) {
  return MakeRecord(
      "TokenUsage",
      {{"PromptTokens", prompt}, {"ResponseTokens", response}, {"TotalTokens", prompt + response}});
}

inline Value FromJson(const base::Json& j) {
  switch (j.type()) {
    case base::Json::value_t::boolean:
      return j.get<bool>();
    case base::Json::value_t::number_integer:
    case base::Json::value_t::number_unsigned:
      return j.get<std::int64_t>();
    case base::Json::value_t::number_float:
      return j.get<double>();
    case base::Json::value_t::string:
      return j.get<std::string>();
    case base::Json::value_t::array: {
      List l;
      for (const auto& item : j)
        l.push_back(FromJson(item));
      return l;
    }
    case base::Json::value_t::object: {
      Map m;
      for (const auto& [k, v] : j.items())
        m.emplace(k, FromJson(v));
      return m;
    }
    default:
      return {};
  }
}

inline Value Fn(int arity, bool variadic, Function::Body body) {
  return MakeFunction(arity, variadic, std::move(body));
}

// The variables of a filter over `text`, with labels, and the Expression block's functions.
inline Environment MessageEnvironment(std::string text) {
  Environment env;
  auto msg = std::make_shared<const TestMessage>(TestMessage{std::move(text)});
  env.Set("Message", MakeRecord<TestMessage>(msg, MessageFields()));
  env.Set("messageText", Value(std::shared_ptr<const std::string>(msg, &msg->text)));
  env.Set("messageSize", static_cast<std::int64_t>(msg->text.size()));
  env.Set("Label", Map{{"route", "billing"}, {"lang", "de"}, {"priority", "urgent"}});
  env.Set("TokenUsage", Usage(10, 20));
  env.Set("TotalTokenUsage", Usage(4000, 2000));
  env.Set("debugPrint", Fn(1, false, [](auto) { return Value(""); }));
  env.Set("toJSON", Fn(1, false, [](std::span<const Value> a) -> base::Result<Value> {
            return Value(TRY(TextForm(a[0])));
          }));
  env.Set("fromJSON", Fn(1, false, [](std::span<const Value> a) -> base::Result<Value> {
            if (a[0].kind() != Kind::kString) return base::Error("fromJSON needs a string");
            return FromJson(base::Json::parse(a[0].as_string()));  // throws on bad JSON
          }));
  env.Set("redact", Fn(1, true, [](std::span<const Value> a) {
            return Value("redacted by " + std::string(TypeName(a.back())));
          }));
  env.Set("toolcall", Fn(1, true, [](std::span<const Value> a) {
            std::string out;
            for (const Value& v : a)
              out += "|" + TextForm(v).value_or("?");
            return Value(out);
          }));
  env.Set("sleep", Fn(1, false, [](auto) { return Value(); }));
  env.Set("systime", Fn(0, true, [](auto) { return Value("2026-12-14T23:00:00Z"); }));
  // "%T" of its argument: shows which kind reached the host.
  env.Set("kind", Fn(1, false,
                     [](std::span<const Value> a) { return Value(std::string(TypeName(a[0]))); }));
  env.Set("fail", Fn(0, false, [](auto) -> base::Result<Value> {
            return base::Error("toolcall: no such tool");
          }));
  env.Set("explode",
          Fn(0, false, [](auto) -> base::Result<Value> { throw std::runtime_error("bad state"); }));
  return env;
}

inline Environment FilterEnvironment() {
  return MessageEnvironment("Please refund invoice 42 to the customer");
}

inline Type LintMessage() {
  using T = Type::Tag;
  return Type::RecordOf("lintMessage", {{"ContentType", Type::Of(T::kString)},
                                        {"Text", Type::Of(T::kString)},
                                        {"Size", Type::Of(T::kInt)}});
}

inline Type LintTokenUsage() {
  using T = Type::Tag;
  return Type::RecordOf("lintTokenUsage", {{"PromptTokens", Type::Of(T::kInt)},
                                           {"ResponseTokens", Type::Of(T::kInt)},
                                           {"TotalTokens", Type::Of(T::kInt)}});
}

// The names a connection filter sees, declared for the editor's check.
inline Declarations LintFilterDeclarations() {
  using T = Type::Tag;
  return {{"Message", LintMessage()},
          {"TokenUsage", LintTokenUsage()},
          {"TotalTokenUsage", LintTokenUsage()},
          {"Label", Type::MapOf(Type::Of(T::kString))},
          {"messageText", Type::Of(T::kString)},
          {"messageSize", Type::Of(T::kInt)},
          {"debugPrint", Type::Func(1, false, Type::Of(T::kString))}};
}

// The names an Expression block sees, declared for the editor's check.
inline Declarations LintBlockDeclarations() {
  using T = Type::Tag;
  Declarations d = LintFilterDeclarations();
  d.emplace("Extractions",
            Type::ListOf(Type::RecordOf("lintExtraction", {{"Class", Type::Of(T::kString)},
                                                           {"Text", Type::Of(T::kString)},
                                                           {"Offset", Type::Of(T::kInt)},
                                                           {"Length", Type::Of(T::kInt)},
                                                           {"Attributes", Type::MapOf({})}})));
  d.emplace("toJSON", Type::Func(1, false, Type::Of(T::kString)));
  for (const char* name : {"toolcall", "redact", "unredact", "sysinfo", "systime", "sleep"})
    d.emplace(name, Type::Func(0, true, Type::Of(T::kString)));
  return d;
}

// The compile settings the tests use.
enum class Setting {
  kPlain,         // no declaration, undefined names an error at run time
  kLoose,         // no declaration, undefined names null, any result
  kFilter,        // a connection filter: only debugPrint declared, undefined allowed, bool result
  kBlock,         // an Expression block: nothing declared, undefined allowed, string result
  kLintFilter,    // the editor's filter check: all names declared, none other allowed, bool
  kLintBlock,     // the editor's block check: all names declared, others allowed, string
  kDeclaredTest,  // declared from the test environment's own values
};

inline CompileOptions OptionsFor(Setting s) {
  using T = Type::Tag;
  switch (s) {
    case Setting::kPlain:
      return {};
    case Setting::kLoose:
      return {.allow_undefined = true};
    case Setting::kFilter:
      return {
          .environment = Declarations{{"debugPrint", Type::Func(1, false, Type::Of(T::kString))}},
          .allow_undefined = true,
          .expect = T::kBool};
    case Setting::kBlock:
      return {.allow_undefined = true, .expect = T::kString};
    case Setting::kLintFilter:
      return {.environment = LintFilterDeclarations(), .expect = T::kBool};
    case Setting::kLintBlock:
      return {
          .environment = LintBlockDeclarations(), .allow_undefined = true, .expect = T::kString};
    case Setting::kDeclaredTest: {
      std::map<std::string, Value, std::less<>> examples;
      FilterEnvironment().ForEach([&](const std::string& n, const Value& v) { examples[n] = v; });
      return {.environment = Declare(examples)};
    }
  }
  return {};
}

}  // namespace platform::expr::testing
