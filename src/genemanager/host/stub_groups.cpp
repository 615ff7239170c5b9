// Stand-ins for the host-function groups that are not built yet. Each enters
// its group's functions with their real signatures, category and letters, so
// genes link and registration sees the right permissions; every one answers
// its empty result (0: no text, no bytes, false, nothing done), as a host
// function does when it fails. A group that gets built loses its block here.
#include <initializer_list>

#include "genemanager/host_groups.h"

namespace genemanager {
namespace {

using platform::wasm::ValType;

enum StubResult { kNone, kI32, kI64 };

struct StubFunc {
  const char* name;
  int args;  // all i32
  StubResult result;
  const char* letters;
};

void PutStubs(std::string_view category, std::initializer_list<StubFunc> funcs) {
  for (const StubFunc& f : funcs) {
    HostFuncDefinition definition;
    definition.fn.sig.params.assign(static_cast<std::size_t>(f.args), ValType::kI32);
    if (f.result == kI32) definition.fn.sig.results = {ValType::kI32};
    if (f.result == kI64) definition.fn.sig.results = {ValType::kI64};
    // The runtime hands every result slot in as zero.
    definition.fn.fn = [](platform::wasm::HostCall&, std::span<const platform::wasm::Value>,
                          std::span<platform::wasm::Value>) { return base::Ok(); };
    definition.fn_category = std::string(category);
    for (const char* l = f.letters; *l != '\0'; ++l)
      definition.fn_permissions.insert(std::string(1, *l));
    PutHostFunc(f.name, std::move(definition));
  }
}

}  // namespace

void registerWASMUtilHTTPHostFuncs(const HostContext&) {
  PutStubs("web", {
                      {"buildHTTPRequest", 3, kNone, "c"},
                      {"executeHTTPRequest", 0, kNone, "rw"},
                      {"getHTTPBodyAsString", 0, kI32, "r"},
                      {"getHTTPBodyAsBytes", 0, kI32, "r"},
                      {"getHTTPResponseHeader", 1, kI32, "r"},
                      {"getHTTPResponseHeaders", 0, kI32, "r"},
                      {"setHTTPRequestBodyBytes", 1, kNone, "c"},
                  });
}

void registerWASMMultiHTTPHostFuncs(const HostContext&) {
  PutStubs("web", {
                      {"getMultiHTTPRequestID", 0, kI32, "r"},
                      {"buildMultiHTTPRequest", 4, kNone, "c"},
                      {"setMultiHTTPRequestBodyBytes", 2, kNone, "c"},
                      {"executeMultiHTTPRequest", 0, kNone, "rw"},
                      {"getMultiHTTPResponseStatus", 1, kI32, "r"},
                      {"getMultiHTTPBodyAsString", 1, kI32, "r"},
                      {"getMultiHTTPBodyAsBytes", 1, kI32, "r"},
                      {"getMultiHTTPResponseHeader", 2, kI32, "r"},
                      {"getMultiHTTPResponseHeaders", 1, kI32, "r"},
                      {"clearMultiHTTPRequests", 0, kNone, "w"},
                  });
}

void registerWASMUtilWebSocketHostFuncs(const HostContext&) {
  PutStubs("web", {
                      {"wsConnect", 1, kI32, "cw"},
                      {"wsConnectWithHeaders", 1, kI32, "cw"},
                      {"wsSend", 3, kI32, "w"},
                      {"wsReceive", 2, kI32, "r"},
                      {"wsClose", 3, kI32, "w"},
                      {"wsGetState", 1, kI32, "r"},
                      {"wsGetError", 0, kI32, "r"},
                      {"wsPing", 1, kI32, "w"},
                      {"wsSetHeader", 2, kNone, "w"},
                      {"wsClearHeaders", 0, kNone, "w"},
                  });
}
}  // namespace genemanager
