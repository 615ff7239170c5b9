// Where a gene's SQLite database may lie: in its data space and nowhere else.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "genemanager/host/host_call.h"

namespace genemanager::host {

// The data-source text that opens the gene's `dsn` inside the data space
// `space` under `root_dir`: "" and ":memory:" as they are; a plain path below
// the data-space folder; a "file:" URI with its path moved there and its query
// kept. Folders on the way are made (mode 0750). Fails with the texts
// "path traversal not allowed", "invalid database path", "path escaped
// sandbox", "invalid file URI: ...", "invalid path encoding: ...", "failed to
// create sandbox directory: ..." and "failed to create database directory:
// ...", after a line in `log`.
base::Result<std::string> sandboxSQLiteDSN(std::string_view root_dir, std::string_view space,
                                           std::string_view dsn, const TraceLog& log);

}  // namespace genemanager::host
