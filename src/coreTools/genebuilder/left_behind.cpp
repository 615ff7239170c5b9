/*
 * Two checks for what outlives a gene: one goes by the gene's name and asks the keyring and the
 * stored settings, the other goes by its data space and lists a folder under the application's
 * root. Both keep "nothing left" (an empty value) apart from "can't tell" (an error).
 */
#include "coreTools/genebuilder/left_behind.h"

#include <fcntl.h>

#include <cerrno>

#include "base/path.h"
#include "base/rooted_dir.h"
#include "base/text.h"
#include "coreTools/genebuilder/beneath.h"
#include "genemanager/host/sandbox.h"
#include "genemanager/register_gene.h"
#include "registrymanager/gene_settings.h"
#include "secretsmanager/gene_vault.h"

namespace genebuilder {

base::Result<std::vector<std::string>> LeftUnderName(const std::string& gene) {
  std::vector<std::string> left;
  auto secrets = secretsmanager::GeneVault().HoldsSecretsOf(gene);
  if (!secrets.ok()) {
    // An unreadable keyring ends the check at once, because an empty list would tell the caller
    // that the name is free.
    return base::Error::Wrap("can't tell whether the keyring holds secrets of " + base::Quote(gene),
                             std::move(secrets).error());
  }
  if (*secrets) {
    left.push_back("secrets of " + base::Quote(gene) + " in the keyring (the items of " +
                   base::Quote(std::string(secretsmanager::kGeneVaultService)) +
                   " whose user begins with " + base::Quote(gene + "::") + ")");
  }
  if (registrymanager::HoldsGeneSettingsOf(gene))
    left.push_back("settings of " + base::Quote(gene));
  return left;
}

base::Result<std::string> LeftInDataSpace(const std::string& data_space) {
  const std::string root = genemanager::AppRootDir();
  // Without a data space or an application root there is no folder to look in, which counts as
  // nothing left and not as a failure.
  if (data_space.empty() || root.empty()) return std::string();
  // A name the loader refuses reaches no folder; the refusal is the loader's to give.
  auto clean = genemanager::host::CleanDataSpaceName(data_space);
  if (!clean.ok()) return std::string();
  const std::string folder = base::JoinPath({genemanager::host::GeneBaseFolder(root), *clean});
  base::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    // Only a missing folder counts as empty. Another errno, such as EACCES, is an error, since the
    // folder may still hold files.
    if (errno == ENOENT) return std::string();
    return OsError("open", folder, errno);
  }
  std::vector<std::string> names;
  if (const int err = base::ReadFolderNames(dir.get(), names); err != 0)
    return OsError("read", folder, err);
  return names.empty() ? std::string() : folder;
}

}  // namespace genebuilder
