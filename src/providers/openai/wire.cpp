/*
 * Turns the chat-completions records into JSON and YAML and back. Settings read from YAML are
 * first turned into a JSON tree and then go through the same JSON readers, so both forms obey one
 * set of rules; writing YAML likewise starts from the JSON form. A request is built field by field
 * into one JSON object, while answers are decoded by from_json overloads that nest from the
 * completion down to its parts. Settings that cannot be read come back as an error in the Result
 * instead of an exception, and an unrecognised error body comes back as nullopt.
 */
#include "providers/openai/wire.h"

#include <yaml-cpp/yaml.h>

#include "schemas/json_fields.h"

namespace openai {

namespace json = schemas::json;

// ---- Params ----

Params DefaultParams() {
  // The struct's own initialisers are zero, so a plain Params{} is not the same as these defaults.
  // What is not set here keeps its zero or absent value.
  Params p;
  p.temperature = 0.8;
  p.top_p = 1.0;
  p.max_tokens = 8192;
  p.n = 1;
  return p;
}

namespace {

// Recursive. Map keys are read as texts, so a logit_bias entry 50256: -100 gets the key "50256",
// which ParamsFromJson turns back into a number. A key that is itself a map or list makes
// as<std::string>() throw; both callers run this inside a try.
base::Json YAMLToJson(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      // Made an object up front so that an empty mapping yields {} and not null, which
      // ConfigFromJson would reject.
      base::Json out = base::Json::object();
      for (const auto& kv : node)
        out[kv.first.as<std::string>()] = YAMLToJson(kv.second);
      return out;
    }
    case YAML::NodeType::Sequence: {
      base::Json out = base::Json::array();
      for (const auto& item : node)
        out.push_back(YAMLToJson(item));
      return out;
    }
    case YAML::NodeType::Scalar: {
      // Quoted scalars stay texts; plain ones are read as YAML reads them.
      if (node.Tag() == "!") return node.Scalar();
      const std::string& s = node.Scalar();
      if (s == "true" || s == "false") return s == "true";
      if (s == "null" || s == "~") return nullptr;
      try {
        // A number counts only if it uses up the whole scalar. "8192" is taken by stoll, 4 of 4
        // characters. For "0.8" stoll stops at the point after 1 of 3, and stod then takes all 3.
        // "2024-01-01" stops both early and stays a text, as does "abc", for which stoll throws
        // into the empty catch.
        std::size_t used = 0;
        const long long i = std::stoll(s, &used);
        if (used == s.size()) return i;
        const double d = std::stod(s, &used);
        if (used == s.size()) return d;
      } catch (const std::exception&) {
      }
      return s;
    }
    default:
      return nullptr;
  }
}

template <typename T>
void Take(const base::Json& j, const char* key, T& out) {
  json::Get(j, key, out);
}

}  // namespace

// Null counts as nothing to override and gives the plain defaults, while any other non-object is
// an error. A failure part-way discards p, so a caller never gets half-read parameters.
base::Result<Params> ParamsFromJson(const base::Json& j) {
  Params p = DefaultParams();
  if (j.is_null()) return p;
  if (!j.is_object()) return base::Error("default params: not an object");
  try {
    Take(j, "temperature", p.temperature);
    Take(j, "top_p", p.top_p);
    Take(j, "max_tokens", p.max_tokens);
    Take(j, "n", p.n);
    Take(j, "stop", p.stop_words);
    Take(j, "frequency_penalty", p.frequency_penalty);
    Take(j, "presence_penalty", p.presence_penalty);
    // Read by hand because JSON keys are texts and the map is keyed by integers.
    if (const base::Json* bias = base::FindKey(j, "logit_bias"); bias && bias->is_object()) {
      std::map<std::int64_t, double> m;
      for (const auto& [k, v] : bias->items()) {
        if (!v.is_number()) return base::Error("default params: logit_bias value is not a number");
        // A key with no number in it, such as "abc", makes stoll throw, and the catch below turns
        // that into an error.
        m[std::stoll(k)] = v.get<double>();
      }
      p.logit_bias = std::move(m);
    }
    Take(j, "user", p.user);
    Take(j, "seed", p.seed);
    Take(j, "tools", p.tools);
    Take(j, "tool_choice", p.tool_choice);
    Take(j, "response_format", p.response_format);
  } catch (const std::exception& e) {
    return base::Error(std::string("default params: ") + e.what());
  }
  return p;
}

base::Result<Params> ParamsFromYAML(std::string_view yaml) {
  try {
    const YAML::Node root = YAML::Load(std::string(yaml));
    // An empty document loads as null and means the defaults. ConfigFromYAML differs here: it
    // takes nothing but a mapping.
    if (!root.IsDefined() || root.IsNull()) return DefaultParams();
    if (!root.IsMap()) return base::Error("default params: not a YAML mapping");
    return ParamsFromJson(YAMLToJson(root));
  } catch (const std::exception& e) {
    return base::Error(std::string("default params: ") + e.what());
  }
}

namespace {

// The token ids as decimal texts, the keys JSON allows; null when absent.
base::OrderedJson LogitBias(const std::optional<std::map<std::int64_t, double>>& bias) {
  // Null stands for absent and {} for a present but empty map. ParamsToJson relies on the null to
  // keep its key; ToJson tests for absence itself before calling.
  if (!bias) return nullptr;
  base::OrderedJson out = base::OrderedJson::object();
  for (const auto& [token, weight] : *bias)
    out[std::to_string(token)] = json::Number(weight);
  return out;
}

}  // namespace

base::OrderedJson ParamsToJson(const Params& p) {
  base::OrderedJson j = base::OrderedJson::object();
  json::Put(j, "temperature", p.temperature);
  json::Put(j, "top_p", p.top_p);
  json::Put(j, "max_tokens", p.max_tokens);
  json::Put(j, "n", p.n);
  json::Put(j, "stop", p.stop_words);
  json::Put(j, "frequency_penalty", p.frequency_penalty);
  json::Put(j, "presence_penalty", p.presence_penalty);
  j["logit_bias"] = LogitBias(p.logit_bias);
  json::Put(j, "user", p.user);
  json::Put(j, "seed", p.seed);
  json::Put(j, "tools", p.tools);
  json::Put(j, "tool_choice", p.tool_choice);
  json::Put(j, "response_format", p.response_format);
  return j;
}

base::OrderedJson ConfigToJson(const Config& c) {
  base::OrderedJson j = {{"base_url", c.base_url},
                         {"chat_endpoint", c.chat_endpoint},
                         {"model", c.model_name},
                         {"models_url", c.models_url}};
  // A default-constructed OrderedJson is null, so the key is written even without parameters, and
  // ConfigFromJson reads that null as none given.
  j["default_params"] = c.default_params ? ParamsToJson(*c.default_params) : base::OrderedJson();
  return j;
}

base::Result<Config> ConfigFromJson(const base::Json& j) {
  if (!j.is_object()) return base::Error("config: not an object");
  Config c;
  try {
    Take(j, "base_url", c.base_url);
    Take(j, "chat_endpoint", c.chat_endpoint);
    Take(j, "model", c.model_name);
    Take(j, "models_url", c.models_url);
    Take(j, "api_key", c.api_key);
  } catch (const std::exception& e) {
    return base::Error(std::string("config: ") + e.what());
  }
  // Outside the try because ParamsFromJson reports failure through its Result and does not throw.
  // When the key is missing or null, the pointer stays null.
  if (const base::Json* params = base::FindKey(j, "default_params"); params && !params->is_null())
    c.default_params = std::make_shared<const Params>(TRY(ParamsFromJson(*params)));
  return c;
}

base::Result<Config> ConfigFromYAML(std::string_view yaml) {
  try {
    const YAML::Node root = YAML::Load(std::string(yaml));
    if (!root.IsMap()) return base::Error("config: not a YAML mapping");
    return ConfigFromJson(YAMLToJson(root));
  } catch (const std::exception& e) {
    return base::Error(std::string("config: ") + e.what());
  }
}

namespace {

YAML::Node JsonToYAML(const base::OrderedJson& j) {
  YAML::Node node;
  if (j.is_object()) {
    for (const auto& [k, v] : j.items())
      node[k] = JsonToYAML(v);
  } else if (j.is_array()) {
    for (const auto& v : j)
      node.push_back(JsonToYAML(v));
  } else if (j.is_string()) {
    node = j.get<std::string>();
  } else if (j.is_boolean()) {
    node = j.get<bool>();
  } else if (j.is_number_integer()) {
    // Integers are tested before is_number, which is true for them as well; otherwise 8192 would
    // be written by way of a double.
    node = j.get<std::int64_t>();
  } else if (j.is_number()) {
    node = j.get<double>();
  }
  return node;
}

}  // namespace

std::string ParamsToYAML(const Params& p) {
  const base::OrderedJson all = ParamsToJson(p);
  base::OrderedJson kept = base::OrderedJson::object();
  for (const auto& [key, value] : all.items()) {
    // Only top-level values are tested, so a zero inside a tool's schema does not drop the tool.
    // For DefaultParams just temperature, top_p, max_tokens and n remain. False is not a number
    // here and would be kept.
    const bool zero = value.is_null() || (value.is_number() && value == 0) ||
                      (value.is_string() && value.get<std::string>().empty()) ||
                      ((value.is_array() || value.is_object()) && value.empty());
    if (!zero) kept[key] = value;
  }
  YAML::Emitter out;
  out << JsonToYAML(kept);
  // The emitter owns this buffer, so it is copied into the returned string before the emitter goes
  // away.
  return out.c_str();
}

// ---- The request ----

namespace {

// The payload follows from which optional is set, not from type, which is copied unchecked; the
// caller must keep the two in agreement. An image wins over audio if both are set, and with
// neither the text is sent even when empty.
base::OrderedJson PartJson(const ContentPartOut& part) {
  base::OrderedJson j = base::OrderedJson::object();
  j["type"] = part.type;
  if (part.image_url) {
    base::OrderedJson url = {{"url", part.image_url->url}};
    if (!part.image_url->detail.empty()) url["detail"] = part.image_url->detail;
    j["image_url"] = std::move(url);
  } else if (part.input_audio) {
    // A braced list made up only of pairs that start with a text becomes a JSON object, not an
    // array.
    j["input_audio"] = {{"data", part.input_audio->data}, {"format", part.input_audio->format}};
  } else {
    j["text"] = part.text;
  }
  return j;
}

base::OrderedJson MessageJson(const MultimodalMessage& m) {
  base::OrderedJson j = base::OrderedJson::object();
  j["role"] = m.role;
  if (const auto* text = std::get_if<std::string>(&m.content)) {
    // Written even when empty, so a message that only carries tool calls still has "content": "".
    j["content"] = *text;
  } else {
    base::OrderedJson parts = base::OrderedJson::array();
    for (const ContentPartOut& part : std::get<std::vector<ContentPartOut>>(m.content))
      parts.push_back(PartJson(part));
    j["content"] = std::move(parts);
  }
  json::PutOmitEmpty(j, "name", m.name);
  if (!m.tool_calls.empty()) {
    base::OrderedJson calls = base::OrderedJson::array();
    for (const ToolCallOut& c : m.tool_calls) {
      base::OrderedJson call = {
          {"id", c.id},
          {"type", c.type},
          {"function", {{"name", c.function.name}, {"arguments", c.function.arguments}}}};
      // Converted explicitly because the field is a base::Json and the request is built as
      // OrderedJson.
      if (!c.extra_content.is_null()) call["extra_content"] = base::OrderedJson(c.extra_content);
      calls.push_back(std::move(call));
    }
    j["tool_calls"] = std::move(calls);
  }
  json::PutOmitEmpty(j, "tool_call_id", m.tool_call_id);
  return j;
}

}  // namespace

base::OrderedJson ToJson(const ChatRequest& r) {
  base::OrderedJson j = base::OrderedJson::object();
  j["model"] = r.model;
  // Starts as an array so that a request without messages sends [] and not null.
  base::OrderedJson messages = base::OrderedJson::array();
  for (const MultimodalMessage& m : r.messages)
    messages.push_back(MessageJson(m));
  j["messages"] = std::move(messages);
  json::PutOmitEmpty(j, "temperature", r.temperature);
  json::PutOmitEmpty(j, "top_p", r.top_p);
  json::PutOmitEmpty(j, "max_completion_tokens", r.max_completion_tokens);
  json::PutOmitEmpty(j, "n", r.n);
  json::PutOmitEmpty(j, "stop", r.stop_words);
  json::PutOmitEmpty(j, "stream", r.stream);
  json::PutOmitEmpty(j, "frequency_penalty", r.frequency_penalty);
  json::PutOmitEmpty(j, "presence_penalty", r.presence_penalty);
  // Without this test an absent bias would go out as "logit_bias": null.
  if (r.logit_bias) j["logit_bias"] = LogitBias(r.logit_bias);
  json::PutOmitEmpty(j, "user", r.user);
  json::PutOmitEmpty(j, "seed", r.seed);
  json::PutOmitEmpty(j, "tools", r.tools);
  json::PutOmitEmpty(j, "tool_choice", r.tool_choice);
  json::PutOmitEmpty(j, "parallel_tool_calls", r.parallel_tool_calls);
  json::PutOmitEmpty(j, "response_format", r.response_format);
  // Depends on include_usage alone; stream is not consulted, so the caller has to keep the two in
  // step.
  if (r.include_usage) j["stream_options"] = {{"include_usage", true}};
  json::PutOmitEmpty(j, "modalities", r.modalities);
  if (r.audio) {
    base::OrderedJson audio = {{"voice", r.audio->voice}};
    json::PutOmitEmpty(audio, "format", r.audio->format);
    j["audio"] = std::move(audio);
  }
  return j;
}

// ---- The answers ----

void from_json(const base::Json& j, AudioResponse& a) {
  json::ExpectObject(j);
  json::Get(j, "id", a.id);
  json::Get(j, "data", a.data);
  json::Get(j, "expires_at", a.expires_at);
  json::Get(j, "transcript", a.transcript);
}

// The JSON library finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of the types they fill.
void from_json(const base::Json& j, ImageResponse& i) {
  json::ExpectObject(j);
  json::Get(j, "url", i.url);
  json::Get(j, "b64_json", i.b64_json);
  json::Get(j, "revised_prompt", i.revised_prompt);
}

void from_json(const base::Json& j, ResponseMessage& m) {
  json::ExpectObject(j);
  json::Get(j, "role", m.role);
  json::Get(j, "content", m.content);
  json::Get(j, "name", m.name);
  json::Get(j, "tool_calls", m.tool_calls);
  json::Get(j, "tool_call_id", m.tool_call_id);
  json::Get(j, "audio", m.audio);
  json::Get(j, "images", m.images);
}

void from_json(const base::Json& j, Choice& c) {
  json::ExpectObject(j);
  json::Get(j, "index", c.index);
  json::Get(j, "message", c.message);
  json::Get(j, "finish_reason", c.finish_reason);
}

void from_json(const base::Json& j, Usage& u) {
  json::ExpectObject(j);
  json::Get(j, "prompt_tokens", u.prompt_tokens);
  json::Get(j, "completion_tokens", u.completion_tokens);
  json::Get(j, "total_tokens", u.total_tokens);
}

void from_json(const base::Json& j, ChatCompletion& c) {
  json::ExpectObject(j);
  json::Get(j, "id", c.id);
  json::Get(j, "object", c.object);
  json::Get(j, "created", c.created);
  json::Get(j, "model", c.model);
  json::Get(j, "system_fingerprint", c.system_fingerprint);
  json::Get(j, "choices", c.choices);
  json::Get(j, "usage", c.usage);
}

base::Result<ChatCompletion> ParseChatCompletion(std::string_view text) {
  return schemas::FromJsonText<ChatCompletion>(text);
}

// Text that is not JSON, such as an HTML page from a proxy, gives the same nullopt as JSON without
// an error object, so the caller cannot tell them apart.
std::optional<APIError> ParseAPIError(std::string_view text) {
  auto parsed = base::ParseJson(text);
  if (!parsed.ok()) return std::nullopt;
  return APIErrorFromJson(*parsed);
}

std::optional<APIError> APIErrorFromJson(const base::Json& body) {
  if (!body.is_object()) return std::nullopt;
  const base::Json* error = base::FindKey(body, "error");
  // An "error" that is a bare text, as in {"error": "bad"}, is not taken as an error body.
  if (error == nullptr || !error->is_object()) return std::nullopt;
  // Services differ in whether "code" is a text or a number.
  auto text_of = [&](const char* key) {
    const base::Json* v = base::FindKey(*error, key);
    if (v == nullptr || v->is_null()) return std::string();
    // Texts are taken as they are because dump() would put quotes around them. A code of 429
    // becomes "429", and a missing or null field becomes an empty text.
    return v->is_string() ? v->get<std::string>() : v->dump();
  };
  // Filled by position, so the order must match the fields of APIError. All three are strings, and
  // the compiler would not notice a swap.
  return APIError{text_of("code"), text_of("type"), text_of("message")};
}

}  // namespace openai
