// The parallel HTTP functions: a gene numbers and builds a batch of requests,
// runs them with at most ten in flight, is told each status and header set in
// request order, and reads each response by its number.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "base/host_wait.h"
#include "genemanager/as_memory.h"
#include "genemanager/call_context.h"
#include "genemanager/host/host_call.h"
#include "genemanager/host/http_request.h"
#include "genemanager/host/url_policy.h"
#include "genemanager/host_groups.h"
#include "genemanager/session/host_memory.h"
#include "schemas/base64.h"

namespace genemanager {
namespace host {
namespace {

using platform::wasm::Value;
using U = std::uint32_t;

// Keeps a gene's batch of numbered HTTP requests in a state found through the call's context and
// sends it through the shared client. The gene takes a number, builds the request under it,
// executes the batch and reads results by the same number, which indexes both the request and the
// response vector. A mutex in the state guards both: building, executing and clearing take it
// exclusively, the getters share it. Executing leaves the requests in place, so a batch can run
// again until it is cleared. Texts go back to the gene only after the lock is released.
constexpr std::size_t kInFlight = 10;
// A batch holds every response until the gene clears it: past these a batch
// is refused, or its later responses fail, rather than fill the host.
constexpr std::size_t kMaxBatchRequests = 256;
// Works out to 268435456 bytes, the figure that appears in the error text when a batch goes past
// it.
constexpr std::uint64_t kMaxBatchBytes = 256u << 20;
// The number a request gets when the batch is full: no request has it, so
// building or reading it fails as for any unknown number.
constexpr U kNoRequest = 0xFFFFFFFF;

// What a batch's bodies may take together: no more than the gene could read back.
std::uint64_t BatchByteBound(const base::ContextPtr& ctx) {
  // The smaller value wins: a guest bound of 128 MiB gives 64 MiB, while one of 1 GiB gives 512
  // MiB and is cut to 256 MiB.
  return std::min(kMaxBatchBytes, GuestMemoryBound(ctx) / 2);
}

// When the context carries no state the caller still gets an empty one, so the functions below
// need no null check. Nothing here attaches that new state to the context.
std::shared_ptr<MultiHTTPState> MultiStateOf(HostCall& call) {
  auto state = MultiHTTPStateFromContext(call.context());
  return state ? state : NewMultiHTTPState();
}

// Wasm integers carry no sign of their own, so the cast only relabels the bits: 0xFFFFFFFF becomes
// -1 and the gene may read it either way.
Value I32(U v) {
  return Value::I32(static_cast<std::int32_t>(v));
}

// Numbers are handed out densely from 0: with 255 requests present the next number is 255, and
// with 256 present the call is refused.
U GetMultiHTTPRequestID(HostCall& call) {
  const TraceLog log(call.context());
  return Contained<U>(
      0,
      [&]() -> U {
        log.Line("(getMultiHTTPRequestID) call start");
        auto state = MultiStateOf(call);
        std::unique_lock lock(state->mu);
        if (state->requests.size() >= kMaxBatchRequests) {
          log.Line("(getMultiHTTPRequestID) error: a batch holds at most " +
                   std::to_string(kMaxBatchRequests) + " requests");
          return kNoRequest;
        }
        // Both vectors grow together under the same lock. Every later range check looks at just
        // one of them, so their lengths must stay equal.
        state->requests.emplace_back();
        state->responses.emplace_back();
        const U id = static_cast<U>(state->requests.size() - 1);
        log.Line([&] { return "(getMultiHTTPRequestID) assigned ID: " + std::to_string(id); });
        return id;
      },
      [](const std::string&) {});
}

// Applies one building action to a request already numbered. A failed read, an empty batch or an
// unknown number is logged and leaves the batch as it was.
void BuildMultiHTTPRequest(HostCall& call, U id, U action_p, U key_p, U value_p) {
  const TraceLog log(call.context());
  ContainedVoid(
      [&] {
        log.Line("(buildMultiHTTPRequest) call start");
        // The three texts are read before the lock is taken, and all must have succeeded before
        // any is dereferenced, in the log line as well as in the action.
        auto action = ReadText(call, action_p);
        auto key = ReadText(call, key_p);
        auto value = ReadText(call, value_p);
        if (!action.ok() || !key.ok() || !value.ok()) {
          log.Line("(buildMultiHTTPRequest) error: action, key or value is invalid");
          return;
        }
        auto state = MultiStateOf(call);
        std::unique_lock lock(state->mu);
        if (state->requests.empty()) {
          log.Line("(buildMultiHTTPRequest) error: requests slice is nil or empty");
          return;
        }
        // This also catches kNoRequest: a batch holds at most 256 requests, so 0xFFFFFFFF is past
        // the end of every one.
        if (id >= state->requests.size()) {
          log.Line([&] {
            return "(buildMultiHTTPRequest) error: requestID " + std::to_string(id) +
                   " exceeds slice length " + std::to_string(state->requests.size());
          });
          return;
        }
        // An Authorization value is replaced by nothing in the debug line, though action and key
        // still show. The lambda borrows the texts, so it has to run before they go out of scope.
        log.Line([&] {
          const bool secret = *action == "setheader" && IsAuthorizationHeader(*key);
          return "(buildMultiHTTPRequest) call: requestID=" + std::to_string(id) +
                 ", action=" + *action + ", key=" + *key +
                 ", value=" + (secret ? std::string() : *value);
        });
        ApplyCommonAction(call.context(), log.get(), state->requests[id], *action, *key, *value);
        log.Line("(buildMultiHTTPRequest) call end");
      },
      [](const std::string&) {});
}

// Sets a byte body, which wins over a text body when the request is formed. An unknown number or
// an unreadable array changes nothing and is not logged.
void SetMultiHTTPRequestBodyBytes(HostCall& call, U id, U data_p) {
  const TraceLog log(call.context());
  ContainedVoid(
      [&] {
        auto state = MultiStateOf(call);
        std::unique_lock lock(state->mu);
        if (id >= state->requests.size()) return;
        auto bytes = readASUint8Array(data_p, call.instance());
        if (!bytes.ok()) return;
        log.Line([&] {
          return "(setMultiHTTPRequestBodyBytes) requestID=" + std::to_string(id) + ", set " +
                 std::to_string(bytes->size()) + " bytes";
        });
        // Moved out last, because the log line above still asks for the size. An array of no bytes
        // is set too and counts as a body.
        state->requests[id].body_bytes = std::move(bytes).value();
      },
      [](const std::string&) {});
}

// Adds up what the responses really hold, so that RunBatch can compare it with what was taken from
// the host's memory bound.
std::uint64_t BodiesBytes(const MultiHTTPState& state) {
  std::uint64_t total = 0;
  for (const auto& response : state.responses)
    total += response.body.size();
  return total;
}

// Sends every request of the batch, at most kInFlight at once; the caller
// holds the state's write lock.
void RunBatch(HostCall& call, const TraceLog& log, MultiHTTPState& state) {
  const std::size_t n = state.requests.size();
  // Results of an earlier run are dropped and their memory given back first, so running a batch
  // again does not count the old bodies next to the new ones.
  for (auto& response : state.responses)
    response = WASMMultiHTTPResponse{};
  state.bodies_held.Release();
  std::vector<platform::http::ClientRequest> to_send;
  // Requests answered locally or not formed leave gaps. If request 1 of three is blocked, to_send
  // holds requests 0 and 2, numbers is {0, 2}, and the client's index 1 means request 2.
  std::vector<std::size_t> numbers;  // request number of each entry of to_send
  for (std::size_t i = 0; i < n; ++i) {
    const WASMMultiHTTPRequest& request = state.requests[i];
    WASMMultiHTTPResponse& response = state.responses[i];
    response = WASMMultiHTTPResponse{};
    // A blocked target is answered here with a complete 403 response and never enters to_send, so
    // the client does not see it and no HTTP call is recorded for it.
    if (request.url == kBlockedTarget) {
      log.Line([&] {
        return "(executeMultiHTTPRequest) executing request " + std::to_string(i) + ": " +
               request.method + " " + request.url;
      });
      log.Line("(executemultihttprequest) HTTP request blocked due to permissions: " + request.url);
      response.status = 403;
      response.status_message = "403 Forbidden";
      response.headers = HeaderMap{{"Content-Type", {"text/plain"}}};
      response.body = ToBytes(kBlockedBody);
      log.Line([&] {
        return "(executeMultiHTTPRequest) request " + std::to_string(i) +
               " completed - status: 403 Forbidden, body (max 100 chars): " +
               std::string(kBlockedBody);
      });
      continue;
    }
    // A request that cannot be formed, for example for an invalid method, keeps its empty
    // response: status 0, no headers, no body. The rest of the batch goes on.
    auto formed = ToClientRequest(request);
    if (!formed.ok()) {
      log.Line([&] {
        return "(executeMultiHTTPRequest) request " + std::to_string(i) +
               " creation failed: " + formed.error().message();
      });
      continue;
    }
    to_send.push_back(std::move(formed).value());
    numbers.push_back(i);
  }

  // Sized in full before sending, so the callbacks can write and read by index without the vector
  // growing under them.
  std::vector<std::chrono::steady_clock::time_point> began(to_send.size());
  auto options = GeneRequestOptions(call.context(), log.get());
  // Every outcome arrives on this thread, so the count needs no lock.
  const std::uint64_t bound = BatchByteBound(call.context());
  // Only ever rises during a run: bytes taken by a request that later fails still count against
  // the batch bound, even though their host memory is returned at the end.
  std::uint64_t kept = 0;
  // Asked before more body bytes are kept. The batch bound is checked first, then the host-wide
  // one, and the count rises only when both agree. With a bound of 268435456 and 209715200 already
  // kept, another 58720256 bytes still fit and one more does not. The lambda borrows locals of
  // this function, so options must not be used after it returns.
  options.on_keep = [&](std::size_t bytes) -> base::Status {
    if (kept + bytes > bound)
      return base::Error("the responses of the batch take more than " + std::to_string(bound) +
                         " bytes");
    TRY(HoldHostMemory(state.bodies_held, bytes, "parallel HTTP responses"));
    kept += bytes;
    return base::Ok();
  };
  const base::HostWaitScope waiting(call.context());  // a wait on the network, not the gene
  GeneHTTPClient().DoAll(
      call.context(), to_send, options, kInFlight,
      [&](std::size_t k, base::Result<platform::http::ClientResponse> result) {
        // From here on, k counts sent requests and i is the gene's number; responses and log lines
        // go by i, while to_send and began go by k.
        const std::size_t i = numbers[k];
        // An empty method is recorded as GET, so the trace does not show a blank.
        const std::string method = to_send[k].method.empty() ? "GET" : to_send[k].method;
        WASMMultiHTTPResponse& response = state.responses[i];
        // A failure leaves the response as it was reset, so the gene sees status 0 and no headers;
        // the reason is found only in the trace. There is no elapsed time in a failed result, so
        // it is measured from began.
        if (!result.ok()) {
          log.Line([&] {
            return "(executeMultiHTTPRequest) request " + std::to_string(i) +
                   " failed: " + result.error().message();
          });
          if (log)
            log.get()->RecordHTTPCall(method, to_send[k].url, 0,
                                      std::chrono::steady_clock::now() - began[k],
                                      result.error().message());
          return;
        }
        response.status = result->status;
        response.status_message = result->status_line;
        response.headers = ToHeaderMap(result->headers);
        response.body = ToBytes(result->body);
        log.Line([&] {
          return "(executeMultiHTTPRequest) request " + std::to_string(i) +
                 " completed - status: " + response.status_message +
                 ", body (max 100 chars): " + Preview(response.body, 100);
        });
        if (log)
          log.get()->RecordHTTPCall(method, to_send[k].url, result->status, result->elapsed, "");
      },
      [&](std::size_t k) {
        // Taken when this request starts and not when the batch does, so time spent queueing
        // behind the in-flight limit is left out of a failure's duration.
        began[k] = std::chrono::steady_clock::now();
        log.Line([&] {
          return "(executeMultiHTTPRequest) executing request " + std::to_string(numbers[k]) +
                 ": " + to_send[k].method + " " + to_send[k].url;
        });
      });
  // What failed requests had taken while their bodies came in goes back.
  if (const std::uint64_t bodies = BodiesBytes(state); state.bodies_held.held() > bodies)
    state.bodies_held.Shrink(state.bodies_held.held() - bodies);
}

// Tells the gene each outcome in request order; a trapping export does not
// stop the others.
void Deliver(HostCall& call, const std::vector<WASMMultiHTTPResponse>& outcomes) {
  platform::wasm::Instance& gene = call.instance();
  // Both exports are optional: a gene may have one, both or neither, and can still use the
  // getters. They are looked up once for the whole batch.
  const bool has_status = gene.HasFunction("setMultiHTTPUtilFetchResponseStatus");
  const bool has_header = gene.HasFunction("setMultiHTTPUtilFetchResponseHeader");
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const U id = static_cast<U>(i);
    if (has_status)
      (void)gene.Call(call.context(), "setMultiHTTPUtilFetchResponseStatus",
                      {I32(id), I32(static_cast<U>(outcomes[i].status))});
    if (!has_header) continue;
    // For each request the status is told before its headers, and of a name with several values
    // just the first is passed on.
    for (const auto& [name, values] : outcomes[i].headers) {
      // Creating the value's text allocates in the gene's memory, which may start its garbage
      // collector; the name is pinned so that its pointer still holds when both reach the export.
      // The pins last for one header.
      GuestPins pins(call.context(), gene);
      const U name_p = ReturnText(call, name);
      if (name_p == 0 || !pins.Pin(name_p).ok()) continue;
      const U value_p = ReturnText(call, values.empty() ? "" : values.front());
      if (value_p == 0) continue;
      (void)gene.Call(call.context(), "setMultiHTTPUtilFetchResponseHeader",
                      {I32(id), I32(name_p), I32(value_p)});
    }
  }
}

// Runs the batch under the exclusive lock, then tells the gene without it. An empty batch ends
// early, before any export is called.
void ExecuteMultiHTTPRequest(HostCall& call) {
  const TraceLog log(call.context());
  ContainedVoid(
      [&] {
        auto state = MultiStateOf(call);
        // Declared outside the locked block because the exports may call the getters, which lock
        // the same mutex. It is not recursive, so delivering under the lock would hang the call;
        // Deliver works on this copy instead.
        std::vector<WASMMultiHTTPResponse> outcomes;
        {
          std::unique_lock lock(state->mu);
          log.Line("(executeMultiHTTPRequest) call start");
          if (state->requests.empty()) {
            log.Line("(executeMultiHTTPRequest) error: no requests to execute");
            return;
          }
          RunBatch(call, log, *state);
          // The exports only need status and headers; bodies stay for the getters.
          outcomes.reserve(state->responses.size());
          for (const auto& r : state->responses)
            outcomes.push_back({{}, r.status, r.status_message, r.headers});
        }
        Deliver(call, outcomes);
        log.Line("(executeMultiHTTPRequest) call end");
      },
      [](const std::string&) {});
}

// The response `id`, under the read lock, or nothing after the out-of-range line.
template <typename F>
U WithResponse(HostCall& call, const TraceLog& log, std::string_view tag, U id, F&& read) {
  // `read` runs while the lock is held, so it should only copy out what it needs. An empty tag
  // means an unknown number is passed over without a log line.
  auto state = MultiStateOf(call);
  std::shared_lock lock(state->mu);
  if (id >= state->responses.size()) {
    if (!tag.empty())
      log.Line([&] {
        return "(" + std::string(tag) + ") error: requestID " + std::to_string(id) +
               " out of bounds";
      });
    return 0;
  }
  return read(state->responses[id]);
}

// Status 0 has several causes: a failed request, one not yet executed, or an unknown number. Only
// the last adds an error line here.
U GetMultiHTTPResponseStatus(HostCall& call, U id) {
  const TraceLog log(call.context());
  return Contained<U>(
      0,
      [&]() -> U {
        constexpr std::string_view tag = "wasmHostMultiGetResponseStatus";
        log.Line("(wasmHostMultiGetResponseStatus) call start");
        const U status = WithResponse(call, log, tag, id, [](const WASMMultiHTTPResponse& r) {
          return static_cast<U>(r.status);
        });
        log.Line("(wasmHostMultiGetResponseStatus) call end");
        return status;
      },
      [](const std::string&) {});
}

U GetMultiHTTPBodyAsString(HostCall& call, U id) {
  const TraceLog log(call.context());
  return Contained<U>(
      0,
      [&]() -> U {
        log.Line("(wasmHostMultiGetBodyAsString) call start");
        // Copied under the lock and handed over after it. An unknown number leaves it empty, which
        // the gene cannot tell from an empty body.
        std::string body;
        WithResponse(call, log, "wasmHostMultiGetBodyAsString", id,
                     [&](const WASMMultiHTTPResponse& r) {
                       body.assign(r.body.begin(), r.body.end());
                       return U{0};
                     });
        log.Line("(wasmHostMultiGetBodyAsString) call end");
        return ReturnText(call, body);
      },
      [](const std::string&) {});
}

U GetMultiHTTPBodyAsBytes(HostCall& call, U id) {
  const TraceLog log(call.context());
  return Contained<U>(
      0,
      [&]() -> U {
        log.Line("(wasmHostMultiGetBodyAsBytes) call start");
        std::string encoded;
        // Tells an empty body from an unknown number, since both leave the text empty; the second
        // has already been logged by WithResponse.
        bool in_range = false;
        WithResponse(call, log, "wasmHostMultiGetBodyAsBytes", id,
                     [&](const WASMMultiHTTPResponse& r) {
                       in_range = true;
                       if (!r.body.empty()) encoded = schemas::EncodeBase64(r.body);
                       return U{0};
                     });
        if (in_range && encoded.empty())
          log.Line("(wasmHostMultiGetBodyAsBytes) error: no body bytes available");
        log.Line("(wasmHostMultiGetBodyAsBytes) call end");
        return ReturnText(call, encoded);
      },
      [](const std::string&) {});
}

U GetMultiHTTPResponseHeader(HostCall& call, U id, U name_p) {
  const TraceLog log(call.context());
  return Contained<U>(
      0,
      [&]() -> U {
        std::string value;
        // If the name cannot be read the lookup is skipped, and the gene gets the same empty text
        // as for an absent header.
        auto name = ReadText(call, name_p);
        if (name.ok())
          WithResponse(call, log, "", id, [&](const WASMMultiHTTPResponse& r) {
            value = FirstHeaderValue(r.headers, *name);
            return U{0};
          });
        return ReturnText(call, value);
      },
      [](const std::string&) {});
}

U GetMultiHTTPResponseHeaders(HostCall& call, U id) {
  const TraceLog log(call.context());
  return Contained<U>(
      0,
      [&]() -> U {
        // The starting value is also the answer for an unknown number, so the gene always has JSON
        // it can parse.
        std::string json = "{}";
        WithResponse(call, log, "", id, [&](const WASMMultiHTTPResponse& r) {
          json = HeadersJSON(r.headers);
          return U{0};
        });
        return ReturnText(call, json);
      },
      [](const std::string&) {});
}

void ClearMultiHTTPRequests(HostCall& call) {
  const TraceLog log(call.context());
  ContainedVoid(
      [&] {
        log.Line("(wasmHostMultiClearRequests) call start");
        auto state = MultiStateOf(call);
        std::unique_lock lock(state->mu);
        // Requests and responses go together to keep their lengths equal, and the next number is 0
        // again. The memory is given back after the bodies that used it are gone.
        state->requests.clear();
        state->responses.clear();
        state->bodies_held.Release();
        log.Line("(wasmHostMultiClearRequests) call end");
      },
      [](const std::string&) {});
}

}  // namespace
}  // namespace host

void registerWASMMultiHTTPHostFuncs(const HostContext&) {
  using host::HostCall;
  using host::Put;
  using platform::wasm::HostFunc;
  using U = std::uint32_t;
  // The first argument is the name registered for the gene. The debug lines of several getters
  // carry another one: getMultiHTTPResponseStatus logs as wasmHostMultiGetResponseStatus, and the
  // tests look for those texts, so renaming either side needs care.
  Put("getMultiHTTPRequestID", HostFunc([](HostCall& c) { return host::GetMultiHTTPRequestID(c); }),
      "web", "r");
  Put("buildMultiHTTPRequest", HostFunc([](HostCall& c, U id, U a, U k, U v) {
        host::BuildMultiHTTPRequest(c, id, a, k, v);
      }),
      "web", "c");
  Put("setMultiHTTPRequestBodyBytes",
      HostFunc([](HostCall& c, U id, U data) { host::SetMultiHTTPRequestBodyBytes(c, id, data); }),
      "web", "c");
  Put("executeMultiHTTPRequest", HostFunc([](HostCall& c) { host::ExecuteMultiHTTPRequest(c); }),
      "web", "rw");
  Put("getMultiHTTPResponseStatus",
      HostFunc([](HostCall& c, U id) { return host::GetMultiHTTPResponseStatus(c, id); }), "web",
      "r");
  Put("getMultiHTTPBodyAsString",
      HostFunc([](HostCall& c, U id) { return host::GetMultiHTTPBodyAsString(c, id); }), "web",
      "r");
  Put("getMultiHTTPBodyAsBytes",
      HostFunc([](HostCall& c, U id) { return host::GetMultiHTTPBodyAsBytes(c, id); }), "web", "r");
  Put("getMultiHTTPResponseHeader", HostFunc([](HostCall& c, U id, U name) {
        return host::GetMultiHTTPResponseHeader(c, id, name);
      }),
      "web", "r");
  Put("getMultiHTTPResponseHeaders",
      HostFunc([](HostCall& c, U id) { return host::GetMultiHTTPResponseHeaders(c, id); }), "web",
      "r");
  Put("clearMultiHTTPRequests", HostFunc([](HostCall& c) { host::ClearMultiHTTPRequests(c); }),
      "web", "w");
}

}  // namespace genemanager
