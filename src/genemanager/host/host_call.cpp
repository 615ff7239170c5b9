/*
 * Carries text between a gene's memory and the host, and writes the debug lines of a test run.
 * Addresses arrive as 32-bit numbers: ReadArg goes through ReadText and turns a failed decode into
 * a log line and an empty optional, while ReturnText answers with an address or 0. FaultText
 * supplies the text that the header's Contained templates hand to their fault callback.
 */
#include "genemanager/host/host_call.h"

#include <new>
#include <stdexcept>

#include "genemanager/as_memory.h"
#include "genemanager/call_context.h"

namespace genemanager::host {

TraceLog::TraceLog(const base::ContextPtr& ctx) : trace_(DebuggerFromContext(ctx)) {}

void TraceLog::Line(std::string_view line) const {
  if (trace_) trace_->LogMessage(line);
}

void TraceLog::Info(std::string_view tag, std::string_view text) const {
  if (!trace_) return;
  std::string line;
  // The 3 counts both brackets and the space: tag "kv" with text "set" takes 8 bytes.
  line.reserve(tag.size() + text.size() + 3);
  line.append("(").append(tag).append(") ").append(text);
  trace_->LogMessage(line);
}

void TraceLog::Error(std::string_view tag, std::string_view text,
                     std::optional<std::string_view> cause) const {
  if (!trace_) return;
  std::string line = "(" + std::string(tag) + ") error: " + std::string(text);
  if (cause) line.append(": ").append(*cause);
  trace_->LogMessage(line);
}

base::Result<std::string> ReadText(HostCall& call, std::uint32_t p) {
  return readASString(p, call.instance());
}

std::optional<std::string> ReadArg(HostCall& call, const TraceLog& log, std::string_view tag,
                                   std::uint32_t p, std::string_view name) {
  auto text = ReadText(call, p);
  if (!text.ok()) {
    log.Error(tag, "failed to decode " + std::string(name), text.error().message());
    return std::nullopt;
  }
  return std::move(text).value();
}

std::uint32_t ReturnText(HostCall& call, std::string_view text) {
  // Up to two bytes per byte as the gene's string: one that could never fit
  // is not built in host memory first.
  if (text.size() > GuestMemoryBound(call.context()) / 2) return 0;
  return wasmWriteString(call.context(), call.instance(), text).value_or(0);
}

std::string FaultText(const std::exception_ptr& fault) {
  try {
    // Rethrowing is how the object behind an exception_ptr is reached, so `fault` must not be null
    // here.
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown fault";
  }
}

void Put(std::string_view name, platform::wasm::HostFunction fn, std::string_view category,
         std::string_view letters) {
  HostFuncDefinition definition;
  definition.fn = std::move(fn);
  definition.fn_category = std::string(category);
  // Each letter becomes a permission of its own: "rw" inserts "r" and "w".
  for (char letter : letters)
    definition.fn_permissions.insert(std::string(1, letter));
  PutHostFunc(name, std::move(definition));
}

}  // namespace genemanager::host
