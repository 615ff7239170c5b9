// JSON-RPC 2.0 as MCP uses it: requests with a string or integer id, notifications,
// responses and error responses, single or in a batch.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace platform::mcp {

using base::Json;

namespace errc {
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
// MCP: a resource URI that the server does not know.
inline constexpr int kResourceNotFound = -32002;
// Every worker that may take the request is busy; the client may try again later.
inline constexpr int kServerBusy = -32000;
}  // namespace errc

// A JSON-RPC error object.
struct RpcError {
  int code = errc::kInternalError;
  std::string message;
  std::optional<Json> data;

  Json ToJson() const;
  static RpcError FromJson(const Json& error);
};

// One incoming message, already classified.
struct Message {
  enum class Kind { kRequest, kNotification, kResponse, kErrorResponse, kInvalid };
  Kind kind = Kind::kInvalid;
  // The id of a request or response (string or integer); null when absent or unreadable.
  Json id;
  std::string method;
  // The params object; an empty object when absent.
  Json params = Json::object();
  Json result;
  RpcError error;
  // Why a message of kind kInvalid was refused.
  std::string invalid_reason;

  bool is_request() const { return kind == Kind::kRequest; }
};

// The messages of one transport frame (one line, one POST body).
struct Incoming {
  std::vector<Message> messages;
  bool batch = false;
  // Set when the frame as a whole was refused (not JSON, empty batch); answer with it alone.
  std::optional<RpcError> frame_error;
};

Incoming ParseIncoming(std::string_view text);
Message Classify(Json value);

Json MakeRequest(const Json& id, std::string_view method, Json params);
Json MakeNotification(std::string_view method, Json params);
Json MakeResult(const Json& id, Json result);
Json MakeErrorResponse(const Json& id, const RpcError& error);

// The error text of a failed call as a caller sees it: "<message> (code <code>)".
base::Error RpcErrorToError(const RpcError& error);

}  // namespace platform::mcp
