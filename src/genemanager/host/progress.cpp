// The progress function: a running task reports how far it has come to the
// progress callback of its call, when the call has one.
#include "genemanager/host/progress.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "genemanager/call_context.h"
#include "genemanager/host/host_call.h"
#include "genemanager/host_groups.h"

namespace genemanager {
namespace host {
namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The longest prefix of `text` that from_chars reads in `format`; nothing when
// none does.
std::optional<double> Prefix(std::string_view text, std::chars_format format) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, format);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: a negative exponent reads as 0, anything else as infinity.
    const std::string_view matched(text.data(), static_cast<std::size_t>(end - text.data()));
    const std::size_t e = matched.find_first_of(format == std::chars_format::hex ? "pP" : "eE");
    const bool tiny =
        e != std::string_view::npos && e + 1 < matched.size() && matched[e + 1] == '-';
    return tiny ? 0.0 : HUGE_VAL;
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

}  // namespace

double ProgressFraction(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r'))) {
    text.remove_prefix(1);
  }
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::optional<double> value;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
      (IsHexDigit(text[2]) || (text[2] == '.' && text.size() > 3 && IsHexDigit(text[3])))) {
    value = Prefix(text.substr(2), std::chars_format::hex);
  }
  if (!value && !text.empty() && text.front() != '+' && text.front() != '-') {
    value = Prefix(text, std::chars_format::general);
  }
  if (!value || std::isnan(*value)) return 0;
  const double fraction = negative ? -*value : *value;
  return std::clamp(fraction, 0.0, 1.0);
}

}  // namespace host

void registerWASMUtilTaskHostFuncs(const HostContext&) {
  using platform::wasm::HostCall;
  using platform::wasm::HostFunc;
  host::Put("reportProgress",
            HostFunc([](HostCall& c, std::uint32_t progress_p, std::uint32_t message_p) {
              host::ContainedVoid(
                  [&] {
                    const std::string progress = host::ReadText(c, progress_p).value_or("");
                    const std::string message = host::ReadText(c, message_p).value_or("");
                    if (auto report = TaskProgressFromContext(c.context())) {
                      (*report)(host::ProgressFraction(progress), message);
                    }
                  },
                  [](const std::string&) {});
            }),
            "task", "w");
}

}  // namespace genemanager
