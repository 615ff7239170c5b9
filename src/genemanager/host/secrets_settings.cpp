// The secrets and settings functions: a gene reads its own secrets and
// settings, in the variants the tool call names or in variants it names
// itself. The gene is always the calling gene, never an argument.
#include "base/host_wait.h"
#include "base/json.h"
#include "genemanager/call_context.h"
#include "genemanager/host/host_call.h"
#include "genemanager/host/setting_value.h"
#include "genemanager/host_groups.h"
#include "registrymanager/gene_settings.h"
#include "secretsmanager/gene_vault.h"

namespace genemanager {
namespace host {
namespace {

using platform::wasm::HostFunc;

// The calling gene: the text under "gene_name"; empty for none.
std::string CallingGene(HostCall& call) {
  return GeneNameFromContext(call.context()).value_or("");
}

// The gene as a debug line shows it.
std::string GeneText(HostCall& call) {
  auto gene = GeneNameFromContext(call.context());
  return gene ? *gene : "<nil>";
}

// A text member of the tool metadata ("secrets_variant", "settings_variant");
// the default (empty) variant without one.
std::string MetadataText(const base::ContextPtr& ctx, std::string_view key) {
  auto metadata = ToolMetadataFromContext(ctx);
  if (!metadata) return "";
  auto it = metadata->find(key);
  if (it == metadata->end() || !it->second.is_string()) return "";
  return it->second.get<std::string>();
}
std::string MetadataText(HostCall& call, std::string_view key) {
  return MetadataText(call.context(), key);
}

// The answer to a setting read, or why there is none.
base::Result<std::string> SettingAnswer(const std::string& variant, const std::string& gene,
                                        const std::string& name, const std::string& type) {
  auto [setting, found] = registrymanager::GetGeneSettingForVariant(variant, gene, name);
  if (!found) return base::Error("failed to get setting");
  return marshalGeneSettingValue(type, setting);
}

std::uint32_t ListAnswer(HostCall& call, const std::vector<std::string>& names) {
  return ReturnText(call, base::ToJsonText(base::Json(names)));
}

// The first steps of a secret or setting lookup: "call start", the calling
// gene, and the variant: the one the arguments name or, without
// `variant_p`, the call's own under `metadata_key`. Nothing after the line of
// the failing step.
struct Lookup {
  std::string gene;
  std::string variant;
};
std::optional<Lookup> BeginLookup(HostCall& call, const TraceLog& log, const std::string& tag,
                                  std::optional<std::uint32_t> variant_p,
                                  std::string_view metadata_key) {
  log.Info(tag, "call start");
  std::string gene = CallingGene(call);
  if (gene.empty()) {
    log.Error(tag, "geneID is empty. gene_name: " + GeneText(call));
    return std::nullopt;
  }
  auto variant = variant_p ? ReadArg(call, log, tag, *variant_p, "variantName")
                           : MetadataText(call, metadata_key);
  if (!variant) return std::nullopt;
  return Lookup{std::move(gene), std::move(*variant)};
}

// getSecret (no variant argument: the call's variant and the empty key) and
// getSecretForVariant. A keyring that asked the person and got no yes ends the call with
// its error: the gene could only go on without a secret it needs, and the client should
// learn why.
base::Result<std::uint32_t> GetSecret(HostCall& call, std::optional<std::uint32_t> variant_p,
                                      std::uint32_t secret_p, std::optional<std::uint32_t> key_p) {
  const bool named = variant_p.has_value();
  const std::string tag = named ? "wasmGetSecretForVariant" : "wasmGetSecret";
  const TraceLog log(call.context());
  std::optional<base::Error> refused;
  const std::uint32_t answer = Contained<std::uint32_t>(
      0,
      [&]() -> std::uint32_t {
        auto lookup = BeginLookup(call, log, tag, variant_p, "secrets_variant");
        if (!lookup) return ReturnText(call, "");
        const std::string& gene = lookup->gene;
        const std::string& variant = lookup->variant;
        auto secret = ReadArg(call, log, tag, secret_p, "secretName");
        if (!secret) return ReturnText(call, "");
        auto key = named ? ReadArg(call, log, tag, *key_p, "key") : std::string();
        if (!key) return ReturnText(call, "");
        if (secret->empty()) {
          log.Error(tag,
                    named ? "secretName is empty. gene_name: " + gene
                          : "geneID or secretName is empty. gene_name: " + gene + ", secretName: ");
          return ReturnText(call, "");
        }
        base::Result<std::optional<std::string>> read = std::optional<std::string>();
        {
          // A keyring prompt waits for the person, not for the gene.
          const base::HostWaitScope waiting(call.context());
          read = secretsmanager::GeneVault().ReadSecretVariant(gene, *secret, variant, *key);
        }
        if (!read.ok()) {
          log.Error(tag, "failed to get secret. gene_name: " + gene + ", secretName: " + *secret +
                             ": " + read.error().message());
          refused = base::Error::Wrap("secret " + *secret + " of gene " + gene + " not read",
                                      std::move(read).error());
          return 0;
        }
        const std::optional<std::string>& value = *read;
        if (!value) {
          if (log) {
            std::string text =
                "failed to get secret. gene_name: " + gene + ", secretName: " + *secret;
            if (named) text += ", variant: " + variant + ", key: " + *key;
            log.Error(tag, text);
          }
          return ReturnText(call, "");
        }
        const std::uint32_t result = ReturnText(call, *value);
        log.Info(tag, "call end");
        return result;
      },
      [](const std::string&) {});
  if (refused) return *refused;
  return answer;
}

// getSetting (the call's variant) and getSettingForVariant.
std::uint32_t GetSetting(HostCall& call, std::optional<std::uint32_t> variant_p,
                         std::uint32_t name_p, std::uint32_t type_p) {
  const bool named = variant_p.has_value();
  const std::string tag = named ? "wasmGetSettingForVariant" : "wasmGetSetting";
  const TraceLog log(call.context());
  return Contained<std::uint32_t>(
      0,
      [&]() -> std::uint32_t {
        auto lookup = BeginLookup(call, log, tag, variant_p, "settings_variant");
        if (!lookup) return ReturnText(call, "");
        const std::string& gene = lookup->gene;
        const std::string& variant = lookup->variant;
        auto name = ReadArg(call, log, tag, name_p, "settingName");
        if (!name) return ReturnText(call, "");
        if (name->empty()) {
          log.Error(tag, named ? "settingName is empty. gene_name: " + gene
                               : "geneID or settingName is empty. gene_name: " + gene +
                                     ", settingName: ");
          return ReturnText(call, "");
        }
        auto type = ReadArg(call, log, tag, type_p, "settingType");
        if (!type) return ReturnText(call, "");
        if (*type != "number" && *type != "string" && *type != "boolean" && *type != "list" &&
            *type != "range") {
          log.Error(tag, "invalid setting type: " + *type);
          return ReturnText(call, "");
        }
        const std::uint64_t generation = registrymanager::GeneSettingsGeneration();
        auto answer = SettingAnswer(variant, gene, *name, *type);
        // A setting that cannot be read reads as empty.
        const std::string text = answer.ok() ? *answer : "";
        if (!answer.ok()) {
          log.Error(tag, answer.error().message() + ". gene_name: " + gene +
                             ", settingName: " + *name + (named ? ", variant: " + variant : ""));
        }
        const std::uint32_t result = ReturnText(call, text);
        if (answer.ok()) log.Info(tag, "call end");
        // Start code that reads settings need not run again for a later call while every
        // setting it read reads the same there, and that call has no debug trace to write
        // these lines to.
        // While no setting has changed since it was last compared, the same variant's reads the
        // same without a copy of the setting made to see that.
        call.Replayable([named, variant, gene, name = *name, type = *type, text,
                         generation = generation](const base::ContextPtr& ctx) mutable {
          if (DebuggerFromContext(ctx) || GeneNameFromContext(ctx).value_or("") != gene)
            return false;
          const std::string& now_variant = named ? variant : MetadataText(ctx, "settings_variant");
          const bool same_variant = now_variant == variant;
          const std::uint64_t now_generation = registrymanager::GeneSettingsGeneration();
          if (same_variant && now_generation == generation) return true;
          auto now = SettingAnswer(now_variant, gene, name, type);
          if ((now.ok() ? *now : "") != text) return false;
          if (same_variant) generation = now_generation;
          return true;
        });
        return result;
      },
      [](const std::string&) {});
}

std::uint32_t ListSecretVariants(HostCall& call) {
  return Contained<std::uint32_t>(
      0,
      [&]() -> std::uint32_t {
        const std::string gene = CallingGene(call);
        if (gene.empty()) return ReturnText(call, "[]");
        return ListAnswer(call, secretsmanager::GeneVault().ListSecretVariants(gene));
      },
      [](const std::string&) {});
}

std::uint32_t ListSettingVariants(HostCall& call) {
  return Contained<std::uint32_t>(
      0,
      [&]() -> std::uint32_t {
        const std::string gene = CallingGene(call);
        if (gene.empty()) return ReturnText(call, "[]");
        return ListAnswer(call, registrymanager::ListSettingVariants(gene));
      },
      [](const std::string&) {});
}

}  // namespace
}  // namespace host

void registerWASMSecretsHostFuncs(const HostContext&) {
  using host::Put;
  using platform::wasm::HostCall;
  using platform::wasm::HostFunc;
  using U = std::uint32_t;
  Put("getSecret", HostFunc([](HostCall& c, U secret) {
        return host::GetSecret(c, std::nullopt, secret, std::nullopt);
      }),
      "secrets", "r");
  Put("getSecretForVariant", HostFunc([](HostCall& c, U variant, U secret, U key) {
        return host::GetSecret(c, variant, secret, key);
      }),
      "secrets", "r");
  Put("listSecretVariants", HostFunc([](HostCall& c) { return host::ListSecretVariants(c); }),
      "secrets", "r");
}

void registerWASMUtilSettingsHostFuncs(const HostContext&) {
  using host::Put;
  using platform::wasm::HostCall;
  using platform::wasm::HostFunc;
  using U = std::uint32_t;
  Put("getSetting", HostFunc([](HostCall& c, U name, U type) {
        return host::GetSetting(c, std::nullopt, name, type);
      }),
      "settings", "r");
  Put("getSettingForVariant", HostFunc([](HostCall& c, U variant, U name, U type) {
        return host::GetSetting(c, variant, name, type);
      }),
      "settings", "r");
  Put("listSettingVariants", HostFunc([](HostCall& c) { return host::ListSettingVariants(c); }),
      "settings", "r");
}

}  // namespace genemanager
