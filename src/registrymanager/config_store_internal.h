// Steps of the configuration store shared by its load, save and legacy import.
#pragma once

#include <string>

#include "base/result.h"
#include "platform/sql/sql.h"
#include "registrymanager/config.h"

namespace registrymanager {

// Whether any of the four tables holds a row.
base::Result<bool> HasData(platform::sql::Connection& db);

// Replaces every stored row with `config` in one transaction.
base::Status SaveUserConfigurationTx(platform::sql::Connection& db,
                                     const UserConfiguration& config);

// Imports config.yml into an empty store once, then moves the file aside.
base::Status MaybeImportLegacyYAML(platform::sql::Connection& db, const std::string& legacy_path);

// Decodes the legacy YAML form of the stored configuration.
base::Result<UserConfiguration> ParseLegacyYAML(const std::string& text);

// Moves the legacy file to "<path>.old", or "<path>.old.<YYYYMMDDhhmmss>" when taken.
base::Status RenameLegacyConfigFile(const std::string& path);

}  // namespace registrymanager
