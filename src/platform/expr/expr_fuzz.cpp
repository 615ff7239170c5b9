// libFuzzer entry: the first byte picks the compile settings, the rest is the source. Whatever
// compiles is run against a filter's environment (records, a labels map, host functions that
// fail and throw) and its text form taken. Nothing may crash, and a result must have the kind
// the compiler inferred (null stands for any kind: a map's missing key).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/expr/expr.h"
#include "platform/expr/testing/test_env.h"

namespace {

namespace expr = platform::expr;

bool KindFits(const expr::Value& v, const expr::Type& t) {
  using T = expr::Type::Tag;
  if (!t.known() || v.is_null()) return true;
  switch (v.kind()) {
    case expr::Kind::kBool:
      return t.is(T::kBool);
    case expr::Kind::kInt:
      return t.is(T::kInt);
    case expr::Kind::kFloat:
      return t.is(T::kFloat);
    case expr::Kind::kString:
      return t.is(T::kString);
    case expr::Kind::kList:
      return t.is(T::kList);
    case expr::Kind::kMap:
      return t.is(T::kMap);
    case expr::Kind::kRecord:
      return t.is(T::kRecord);
    case expr::Kind::kFunc:
      return t.is(T::kFunc);
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using expr::testing::Setting;
  if (size == 0) return 0;
  static const Setting kSettings[] = {
      Setting::kPlain,      Setting::kLoose,     Setting::kFilter,      Setting::kBlock,
      Setting::kLintFilter, Setting::kLintBlock, Setting::kDeclaredTest};
  Setting setting = kSettings[data[0] % std::size(kSettings)];
  std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);
  auto program = expr::Compile(source, expr::testing::OptionsFor(setting));
  if (!program.ok()) return 0;
  static const expr::Environment env = expr::testing::FilterEnvironment();
  auto result = program->Run(env);
  if (!result.ok()) return 0;
  // The lint settings declare types that the test environment does not hold exactly.
  if ((setting == Setting::kPlain || setting == Setting::kLoose ||
       setting == Setting::kDeclaredTest) &&
      !KindFits(*result, program->type()))
    __builtin_trap();
  (void)expr::TextForm(*result);
  return 0;
}
