/*
 * Turns JSON-RPC text into classified messages and builds the outgoing ones. ParseIncoming parses
 * a frame and passes its single value, or each batch item, to Classify, which moves the parts out
 * into a Message. Failures are returned as data: a frame that cannot be used sets `frame_error`,
 * while a bad message becomes one of kind kInvalid.
 */
#include "platform/mcp/jsonrpc.h"

namespace platform::mcp {
namespace {

// Null, booleans, fractions, arrays and objects are refused as request ids.
bool ValidId(const Json& id) {
  return id.is_string() || id.is_number_integer() || id.is_number_unsigned();
}

Message Invalid(Json id, std::string reason) {
  Message m;
  m.kind = Message::Kind::kInvalid;
  // An unusable id is replaced by null, so `id` here is either valid or null.
  m.id = ValidId(id) ? std::move(id) : Json(nullptr);
  m.invalid_reason = std::move(reason);
  return m;
}

}  // namespace

Json RpcError::ToJson() const {
  Json out = {{"code", code}, {"message", message}};
  if (data) out["data"] = *data;
  return out;
}

RpcError RpcError::FromJson(const Json& error) {
  RpcError out;
  // Lenient on purpose of keeping a result: a field of the wrong type, such as a code of 1.5,
  // leaves the default in place.
  if (!error.is_object()) {
    out.message = "malformed error response";
    return out;
  }
  if (auto it = error.find("code"); it != error.end() && it->is_number_integer()) {
    out.code = it->get<int>();
  }
  if (auto it = error.find("message"); it != error.end() && it->is_string()) {
    out.message = it->get<std::string>();
  }
  if (auto it = error.find("data"); it != error.end()) out.data = *it;
  return out;
}

// Takes the parts it keeps out of `value`: the arguments of a call are not copied.
Message Classify(Json value) {
  if (!value.is_object()) return Invalid(nullptr, "message is not an object");
  auto id_it = value.find("id");
  const bool has_id = id_it != value.end();
  // Taken out before the checks, since the later failure returns hand it to Invalid.
  Json id = has_id ? std::move(*id_it) : Json(nullptr);
  auto version = value.find("jsonrpc");
  if (version == value.end() || *version != "2.0")
    return Invalid(std::move(id), "jsonrpc must be \"2.0\"");

  Message m;
  // `method` is looked up first, so a message with both `method` and `result` counts as a call.
  if (auto method = value.find("method"); method != value.end()) {
    if (!method->is_string()) return Invalid(std::move(id), "method must be a string");
    m.method = std::move(method->get_ref<std::string&>());
    // A null `params` is treated like an absent one.
    if (auto params = value.find("params"); params != value.end() && !params->is_null()) {
      if (!params->is_object()) return Invalid(std::move(id), "params must be an object");
      m.params = std::move(*params);
    }
    // Only a missing id makes a notification; an explicit `"id": null` goes on to the check below
    // and is invalid.
    if (!has_id) {
      m.kind = Message::Kind::kNotification;
      return m;
    }
    if (!ValidId(id)) return Invalid(nullptr, "id must be a string or an integer");
    m.kind = Message::Kind::kRequest;
    m.id = std::move(id);
    return m;
  }
  if (auto result = value.find("result"); result != value.end()) {
    m.kind = Message::Kind::kResponse;
    // Ids of responses are not checked: a missing one arrives as null, so whoever matches answers
    // to requests must expect that.
    m.id = std::move(id);
    m.result = std::move(*result);
    return m;
  }
  if (auto error = value.find("error"); error != value.end()) {
    m.kind = Message::Kind::kErrorResponse;
    m.id = std::move(id);
    m.error = RpcError::FromJson(*error);
    return m;
  }
  return Invalid(std::move(id), "message has no method, result or error");
}

Incoming ParseIncoming(std::string_view text) {
  Incoming in;
  auto parsed = base::ParseJson(text);
  if (!parsed.ok()) {
    in.frame_error = RpcError{errc::kParseError, "Parse error", std::nullopt};
    return in;
  }
  if (parsed->is_array()) {
    in.batch = true;
    if (parsed->empty()) {
      in.frame_error =
          RpcError{errc::kInvalidRequest, "Invalid Request: empty batch", std::nullopt};
      return in;
    }
    // Items are judged one by one and keep their order, so a bad item does not spoil its
    // neighbours.
    for (auto& item : *parsed)
      in.messages.push_back(Classify(std::move(item)));
    return in;
  }
  in.messages.push_back(Classify(std::move(*parsed)));
  return in;
}

Json MakeRequest(const Json& id, std::string_view method, Json params) {
  Json out = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  // Null means no parameters, and the key is then left out.
  if (!params.is_null()) out["params"] = std::move(params);
  return out;
}

Json MakeNotification(std::string_view method, Json params) {
  Json out = {{"jsonrpc", "2.0"}, {"method", method}};
  if (!params.is_null()) out["params"] = std::move(params);
  return out;
}

Json MakeResult(const Json& id, Json result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json MakeErrorResponse(const Json& id, const RpcError& error) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", error.ToJson()}};
}

// Flattens to text, dropping `data`: message "busy" with code 5 gives "busy (code 5)".
base::Error RpcErrorToError(const RpcError& error) {
  return base::Error(error.message + " (code " + std::to_string(error.code) + ")");
}

}  // namespace platform::mcp
