/*
 * Moves a YAML configuration file into the database and then renames it out of the way.
 * MaybeImportLegacyYAML drives the steps: look for the file, ask whether the database already has
 * data, parse and save the text if not, and rename the file last. Known keys are read into typed
 * fields, while free-form settings become JSON through ToJson. YAML exceptions thrown by the
 * helpers end in ParseLegacyYAML, which turns them into an error result.
 */
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>

#include "base/path.h"
#include "registrymanager/config_store_internal.h"

namespace registrymanager {
namespace {

bool Blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

base::Json ResolvePlainScalar(const std::string& v) {
  static const std::regex kInt("[-+]?[0-9]+");
  static const std::regex kFloat(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)");
  if (v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL") return nullptr;
  if (v == "true" || v == "True" || v == "TRUE") return true;
  if (v == "false" || v == "False" || v == "FALSE") return false;
  // Integers are tried before floats, because kFloat matches bare digits as well. The base is
  // fixed at 10, so "010" gives 10 and not 8.
  if (std::regex_match(v, kInt)) {
    errno = 0;
    const long long n = std::strtoll(v.c_str(), nullptr, 10);
    // A number too large for long long sets errno and falls through to the float rule:
    // "99999999999999999999" becomes about 1e20.
    if (errno == 0) return n;
  }
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'o')) {
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(v.c_str() + 2, &end, v[1] == 'x' ? 16 : 8);
    // The end check rejects a partly read number: "0x1F" gives 31 and "0o17" gives 15, but "0xZZ"
    // stays text.
    if (errno == 0 && end != nullptr && *end == '\0') return n;
  }
  if (std::regex_match(v, kFloat)) return std::strtod(v.c_str(), nullptr);
  return v;
}

base::Json ToJson(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Sequence: {
      base::Json arr = base::Json::array();
      for (const auto& item : node)
        arr.push_back(ToJson(item));
      return arr;
    }
    case YAML::NodeType::Map: {
      base::Json obj = base::Json::object();
      for (const auto& kv : node)
        obj[kv.first.as<std::string>()] = ToJson(kv.second);
      return obj;
    }
    case YAML::NodeType::Scalar:
      // Quoted scalars stay text; plain ones resolve as YAML 1.2's core schema does.
      return node.Tag() == "!" ? base::Json(node.Scalar()) : ResolvePlainScalar(node.Scalar());
    default:
      return nullptr;
  }
}

template <typename T>
void Read(const YAML::Node& map, const char* key, T& out) {
  // An absent or null key leaves the field's default in place. A value of the wrong type throws
  // from as<T>(), so one bad field fails the whole parse.
  if (const YAML::Node v = map[key]; v && !v.IsNull()) out = v.as<T>();
}

GeneSetting ReadSetting(const YAML::Node& n) {
  GeneSetting s;
  Read(n, "name", s.name);
  Read(n, "type", s.type);
  Read(n, "description", s.description);
  Read(n, "options", s.list_options);
  Read(n, "range_lower", s.range_lower);
  Read(n, "range_upper", s.range_upper);
  Read(n, "range_step", s.range_step);
  Read(n, "default_value", s.default_value);
  Read(n, "number_value", s.number_value);
  Read(n, "string_value", s.string_value);
  Read(n, "boolean_value", s.boolean_value);
  Read(n, "set_from_config", s.set_from_config);
  return s;
}

// False has two meanings: with error untouched the path does not exist, with error set the lookup
// itself failed. Callers must look at both.
bool Exists(const std::string& path, base::Status& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno != ENOENT) error = base::Error("stat " + path + ": " + std::strerror(errno));
  return false;
}

}  // namespace

base::Result<UserConfiguration> ParseLegacyYAML(const std::string& text) {
  try {
    const YAML::Node root = YAML::Load(text);
    UserConfiguration c;
    if (!root.IsMap()) {
      // A file holding only comments loads as null and counts as an empty configuration; a list or
      // bare scalar at the top is an error.
      if (root.IsNull()) return c;
      return base::Error("yaml: the document is not a mapping");
    }
    Read(root, "run_mode", c.run_mode);
    Read(root, "run_address", c.run_address);
    Read(root, "log_level", c.log_level);
    Read(root, "readme_files_written", c.readme_files_written);
    if (const YAML::Node settings = root["settings"]; settings && settings.IsMap()) {
      for (const auto& kv : settings)
        c.settings[kv.first.as<std::string>()] = ToJson(kv.second);
    }
    if (const YAML::Node genes = root["gene_settings"]; genes && genes.IsMap()) {
      for (const auto& gene : genes) {
        // The entry is created before its value is checked, so a gene without a settings mapping
        // still appears, with an empty inner map.
        auto& inner = c.gene_settings[gene.first.as<std::string>()];
        if (!gene.second.IsMap()) continue;
        for (const auto& kv : gene.second)
          inner[kv.first.as<std::string>()] = ReadSetting(kv.second);
      }
    }
    if (const YAML::Node providers = root["providers"]; providers && providers.IsSequence()) {
      for (const auto& n : providers) {
        ProviderDefinition p;
        Read(n, "name", p.name);
        Read(n, "api_type", p.api_type);
        Read(n, "base_url", p.base_url);
        Read(n, "chat_endpoint", p.chat_endpoint);
        Read(n, "models_url", p.models_url);
        Read(n, "headers", p.headers);
        c.providers.push_back(std::move(p));
      }
    }
    return c;
  } catch (const YAML::Exception& e) {
    return base::Error(std::string("yaml: ") + e.what());
  }
}

base::Status RenameLegacyConfigFile(const std::string& path) {
  std::string target = path + ".old";
  base::Status lookup;
  // rename() silently replaces an existing target, so an earlier ".old" file is kept by adding
  // fourteen digits of local time to the new name.
  if (Exists(target, lookup)) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    target = path + ".old." + stamp;
  } else if (!lookup.ok()) {
    return lookup;
  }
  if (std::rename(path.c_str(), target.c_str()) != 0) {
    return base::Error("rename " + path + " " + target + ": " + std::strerror(errno));
  }
  return base::Ok();
}

base::Status MaybeImportLegacyYAML(platform::sql::Connection& db, const std::string& legacy_path) {
  base::Status lookup;
  // A missing file counts as success, as lookup still has its default value; another stat failure
  // is returned.
  if (!Exists(legacy_path, lookup)) return lookup;
  if (!TRY(HasData(db))) {
    const std::string text = TRY(base::ReadFile(legacy_path));
    if (!Blank(text)) {
      auto parsed = ParseLegacyYAML(text);
      if (!parsed.ok()) {
        return base::Error::Wrap("failed to parse legacy yaml configuration",
                                 std::move(parsed).error());
      }
      auto saved = SaveUserConfigurationTx(db, *parsed);
      if (!saved.ok()) {
        return base::Error::Wrap("failed to migrate legacy yaml configuration",
                                 std::move(saved).error());
      }
    }
  }
  // Also reached when the database had data or the file was blank; such a file is set aside
  // without being imported. A failed parse or save returns earlier and leaves the file in place
  // for another attempt.
  auto renamed = RenameLegacyConfigFile(legacy_path);
  if (!renamed.ok()) {
    return base::Error::Wrap("failed to rename legacy config file", std::move(renamed).error());
  }
  return base::Ok();
}

}  // namespace registrymanager
