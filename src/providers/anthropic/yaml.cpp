// The YAML forms of Params and Config.
#include <yaml-cpp/yaml.h>

#include "providers/anthropic/wire.h"

namespace anthropic {
namespace {

// Leaves out as it was when the key is missing or null, so the struct's own default stands. A
// value that does not convert to T throws, and the public functions turn that into an Error.
template <typename T>
void Read(const YAML::Node& node, const char* key, T& out) {
  if (const YAML::Node v = node[key]; v && !v.IsNull()) out = v.as<T>();
}

Params ReadParams(const YAML::Node& node) {
  Params p;
  Read(node, "temperature", p.temperature);
  Read(node, "top_p", p.top_p);
  Read(node, "max_tokens", p.max_tokens);
  Read(node, "stop_sequences", p.stop_words);
  return p;
}

// A zero or empty field counts as unset and its key is left out: Params with only max_tokens 1024
// comes out as the one line "max_tokens: 1024".
void WriteParams(YAML::Emitter& out, const Params& p) {
  out << YAML::BeginMap;
  if (p.temperature != 0) out << YAML::Key << "temperature" << YAML::Value << p.temperature;
  if (p.top_p != 0) out << YAML::Key << "top_p" << YAML::Value << p.top_p;
  if (p.max_tokens != 0) out << YAML::Key << "max_tokens" << YAML::Value << p.max_tokens;
  if (!p.stop_words.empty())
    out << YAML::Key << "stop_sequences" << YAML::Value << YAML::Flow << p.stop_words;
  out << YAML::EndMap;
}

YAML::Node Load(std::string_view yaml, const char* what) {
  YAML::Node root = YAML::Load(std::string(yaml));
  // Empty text loads as a null node and passes, which reads as a mapping without keys. A list or a
  // bare scalar throws here, before the key lookups.
  if (root.IsDefined() && !root.IsNull() && !root.IsMap())
    throw YAML::Exception(YAML::Mark::null_mark(), std::string(what) + " is not a YAML mapping");
  return root;
}

}  // namespace

base::Result<Params> ParamsFromYAML(std::string_view yaml) {
  try {
    return ReadParams(Load(yaml, "default params"));
  } catch (const std::exception& e) {
    return base::Error(std::string("default params: ") + e.what());
  }
}

std::string ParamsToYAML(const Params& params) {
  YAML::Emitter out;
  WriteParams(out, params);
  return out.c_str();
}

base::Result<Config> ConfigFromYAML(std::string_view yaml) {
  try {
    const YAML::Node root = Load(yaml, "config");
    Config c;
    Read(root, "base_url", c.base_url);
    Read(root, "messages_path", c.messages_path);
    Read(root, "models_url", c.models_url);
    Read(root, "model", c.model_name);
    Read(root, "api_key", c.api_key);
    Read(root, "api_version", c.api_version);
    if (const YAML::Node params = root["default_params"]; params && !params.IsNull()) {
      if (!params.IsMap()) return base::Error("config: default_params is not a YAML mapping");
      // Even an empty mapping makes a Params here. Only a missing or null default_params leaves
      // the pointer as Config set it.
      c.default_params = std::make_shared<const Params>(ReadParams(params));
    }
    return c;
  } catch (const std::exception& e) {
    return base::Error(std::string("config: ") + e.what());
  }
}

// The api_key that ConfigFromYAML reads is not written, so reading this text back gives a Config
// with the default key.
std::string ConfigToYAML(const Config& c) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  out << YAML::Key << "base_url" << YAML::Value << c.base_url;
  out << YAML::Key << "messages_path" << YAML::Value << c.messages_path;
  out << YAML::Key << "models_url" << YAML::Value << c.models_url;
  out << YAML::Key << "model" << YAML::Value << c.model_name;
  out << YAML::Key << "api_version" << YAML::Value << c.api_version;
  if (c.default_params) {
    out << YAML::Key << "default_params" << YAML::Value;
    WriteParams(out, *c.default_params);
  }
  out << YAML::EndMap;
  return out.c_str();
}

}  // namespace anthropic
