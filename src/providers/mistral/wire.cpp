/*
 * Converts between the Mistral records and their JSON in both directions. The config and its
 * defaults can be written and read back. Requests are written, with the order of the statements
 * giving the order of the keys. Answers are read: ParseChatCompletion reaches the from_json
 * overloads, which report a bad value by throwing, while the config readers catch such exceptions
 * and return an error. Before a message is decoded, a content list is flattened to plain text,
 * because the shared message record expects its content in that form.
 */
#include "providers/mistral/wire.h"

#include <algorithm>

#include "schemas/json_fields.h"

namespace mistral {

namespace json = schemas::json;

// ---- Params and Config ----

base::OrderedJson ParamsToJson(const Params& p) {
  // Uses Put rather than PutOmitEmpty, so zeros and an empty stop list are written as well.
  base::OrderedJson j = base::OrderedJson::object();
  json::Put(j, "temperature", p.temperature);
  json::Put(j, "top_p", p.top_p);
  json::Put(j, "max_tokens", p.max_tokens);
  json::Put(j, "n", p.n);
  json::Put(j, "stop", p.stop_words);
  return j;
}

base::Result<Params> ParamsFromJson(const base::Json& j) {
  if (!j.is_object()) return base::Error("default params: not an object");
  // A key that is missing leaves its field at the zero set here, which means no default for that
  // parameter.
  Params p;
  // A value of the wrong JSON type makes Get throw; the catch turns that into an error result, so
  // callers need no handler of their own.
  try {
    json::Get(j, "temperature", p.temperature);
    json::Get(j, "top_p", p.top_p);
    json::Get(j, "max_tokens", p.max_tokens);
    json::Get(j, "n", p.n);
    json::Get(j, "stop", p.stop_words);
  } catch (const std::exception& e) {
    return base::Error(std::string("default params: ") + e.what());
  }
  return p;
}

base::OrderedJson ConfigToJson(const Config& c) {
  // The api_key is left out on purpose, so that a stored or logged config does not reveal it.
  // Adding a field to Config means adding it both here and in ConfigFromJson.
  base::OrderedJson j = {{"base_url", c.base_url},
                         {"chat_endpoint", c.chat_endpoint},
                         {"models_url", c.models_url},
                         {"model", c.model_name}};
  // Absent defaults are written as null, which ConfigFromJson reads back as no defaults.
  j["default_params"] = c.default_params ? ParamsToJson(*c.default_params) : base::OrderedJson();
  return j;
}

base::Result<Config> ConfigFromJson(const base::Json& j) {
  if (!j.is_object()) return base::Error("config: not an object");
  Config c;
  try {
    json::Get(j, "base_url", c.base_url);
    json::Get(j, "chat_endpoint", c.chat_endpoint);
    json::Get(j, "models_url", c.models_url);
    json::Get(j, "model", c.model_name);
    // Read but not written by ConfigToJson: a hand-written config may carry the key, a saved one
    // will lack it.
    json::Get(j, "api_key", c.api_key);
  } catch (const std::exception& e) {
    return base::Error(std::string("config: ") + e.what());
  }
  // A missing key and a null both leave the pointer empty. An object, even an empty one, gives a
  // Params. A failure in it returns with its own "default params: " prefix, not the "config: "
  // one.
  if (const base::Json* params = base::FindKey(j, "default_params"); params && !params->is_null())
    c.default_params = std::make_shared<const Params>(TRY(ParamsFromJson(*params)));
  return c;
}

// ---- The request ----

namespace {

base::OrderedJson PartJson(const ContentPartOut& part) {
  base::OrderedJson j = {{"type", part.type}};
  // The presence of the image decides the form, not the type string, so the two must agree when
  // the part is built.
  if (part.image_url) {
    base::OrderedJson url = {{"url", part.image_url->url}};
    json::PutOmitEmpty(url, "detail", part.image_url->detail);
    j["image_url"] = std::move(url);
  } else {
    j["text"] = part.text;
  }
  return j;
}

base::OrderedJson MessageJson(const MultimodalMessage& m) {
  base::OrderedJson j = {{"role", m.role}};
  // The variant's alternative selects the JSON form. A text is written even when empty, because
  // the "content" key is always present.
  if (const auto* text = std::get_if<std::string>(&m.content)) {
    j["content"] = *text;
  } else {
    base::OrderedJson parts = base::OrderedJson::array();
    for (const ContentPartOut& part : std::get<std::vector<ContentPartOut>>(m.content))
      parts.push_back(PartJson(part));
    j["content"] = std::move(parts);
  }
  json::PutOmitEmpty(j, "name", m.name);
  // An empty list would be written as [], so the key is left out instead.
  if (!m.tool_calls.empty()) {
    base::OrderedJson calls = base::OrderedJson::array();
    for (const ToolCallOut& c : m.tool_calls) {
      // The nested braces become JSON objects, each inner pair giving a key and its value;
      // "arguments" stays a string of JSON and is not parsed.
      calls.push_back(
          {{"id", c.id},
           {"type", c.type},
           {"function", {{"name", c.function.name}, {"arguments", c.function.arguments}}}});
    }
    j["tool_calls"] = std::move(calls);
  }
  json::PutOmitEmpty(j, "tool_call_id", m.tool_call_id);
  return j;
}

}  // namespace

// Moving a line here changes the body's key order, which a test compares as text. For optionals,
// PutOmitEmpty goes by presence, so a temperature of 0 is written; a plain bool such as stream is
// left out when false.
base::OrderedJson ToJson(const ChatRequest& r) {
  base::OrderedJson j = {{"model", r.model}};
  base::OrderedJson messages = base::OrderedJson::array();
  for (const MultimodalMessage& m : r.messages)
    messages.push_back(MessageJson(m));
  j["messages"] = std::move(messages);
  json::PutOmitEmpty(j, "tools", r.tools);
  json::PutOmitEmpty(j, "tool_choice", r.tool_choice);
  json::PutOmitEmpty(j, "parallel_tool_calls", r.parallel_tool_calls);
  json::PutOmitEmpty(j, "temperature", r.temperature);
  json::PutOmitEmpty(j, "top_p", r.top_p);
  json::PutOmitEmpty(j, "max_tokens", r.max_tokens);
  json::PutOmitEmpty(j, "n", r.n);
  json::PutOmitEmpty(j, "stop", r.stop_words);
  json::PutOmitEmpty(j, "stream", r.stream);
  json::PutOmitEmpty(j, "frequency_penalty", r.frequency_penalty);
  json::PutOmitEmpty(j, "presence_penalty", r.presence_penalty);
  json::PutOmitEmpty(j, "random_seed", r.random_seed);
  json::PutOmitEmpty(j, "safe_prompt", r.safe_prompt);
  json::PutOmitEmpty(j, "response_format", r.response_format);
  return j;
}

// ---- The answers ----

namespace {

// A message's "content" as a text: a list of chunks becomes the texts of its
// "text" chunks, joined. Anything else (a list of anything but chunks too)
// stays for the decoder to judge.
void ContentAsText(base::Json& message) {
  if (!message.is_object()) return;
  const auto content = message.find("content");
  if (content == message.end() || !content->is_array()) return;
  // One chunk that is not an object leaves the whole list untouched. An empty list passes the
  // check and becomes an empty text.
  if (!std::ranges::all_of(*content, [](const base::Json& chunk) { return chunk.is_object(); }))
    return;
  std::string text;
  // A "thinking" chunk followed by "text" chunks "Hel" and "lo" gives "Hello": nothing is put
  // between the pieces, and chunks of other types are skipped.
  for (const base::Json& chunk : *content) {
    if (base::TextOf(base::FindKey(chunk, "type")) == "text")
      text += base::TextOf(base::FindKey(chunk, "text"));
  }
  *content = std::move(text);
}

}  // namespace

void from_json(const base::Json& j, Choice& c) {
  json::ExpectObject(j);
  json::Get(j, "index", c.index);
  // A missing or null message leaves the default, empty one in place.
  if (const base::Json* found = base::FindKey(j, "message"); found && !found->is_null()) {
    // Copied because the input is const and the content is rewritten in place before decoding.
    base::Json m = *found;
    ContentAsText(m);
    auto message = schemas::FromJson<schemas::ChatMessage>(m);
    // from_json has no return value to carry an error, so the failed result becomes an exception;
    // the prefix tells which field was bad.
    if (!message.ok()) throw schemas::DecodeError("message: " + message.error().message());
    c.message = std::move(*message);
  }
  json::Get(j, "finish_reason", c.finish_reason);
}

void from_json(const base::Json& j, ChatCompletion& c) {
  json::ExpectObject(j);
  json::Get(j, "id", c.id);
  json::Get(j, "created", c.created);
  json::Get(j, "model", c.model);
  json::Get(j, "choices", c.choices);
  // Missing or null usage leaves the counts at zero, while any other value that is not an object
  // fails the whole answer.
  if (const base::Json* usage = base::FindKey(j, "usage"); usage && !usage->is_null()) {
    json::ExpectObject(*usage);
    json::Get(*usage, "prompt_tokens", c.usage.prompt_tokens);
    json::Get(*usage, "completion_tokens", c.usage.completion_tokens);
    json::Get(*usage, "total_tokens", c.usage.total_tokens);
  }
}

base::Result<ChatCompletion> ParseChatCompletion(std::string_view text) {
  return schemas::FromJsonText<ChatCompletion>(text);
}

}  // namespace mistral
