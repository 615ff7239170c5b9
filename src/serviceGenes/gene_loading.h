// serviceGenes — the gene service of the pages: loading the gene files of the genes
// folder into the registries, at start in the background with progress, and one file
// again on demand (the gene builder's deploy).
//
// Loading one file: read it (ReadGene), register the gene's items (RegisterGene), then
// remove the gene of that name loaded now and the tools, prompts, resources and tasks
// of its file and of the path, and put the gene and its items into the registries. A file that
// cannot be read or registered counts as failed; its error goes to the internal event
// log (facility "serviceGenes") and the other files load on.
//
// This header: the load counters and the loading functions. gene_service.h: the
// service with its load status and the event "genes.load-status".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "registrymanager/registries.h"

namespace serviceGenes {

// At most this many gene files are read and registered at the same time, and never more than the
// machine has cores (LoadWorkers).
inline constexpr int kMaxLoadWorkers = 20;
inline constexpr const char* kGeneFileSuffix = ".orlune.gene";

// The counters of a load and the registries' sizes at the moment of a report.
struct GeneLoadProgress {
  std::int64_t scanned = 0;    // gene files found by the folder walk
  std::int64_t attempted = 0;  // files whose load has finished, either way
  std::int64_t loaded = 0;
  std::int64_t failed = 0;
  std::int64_t skipped = 0;  // always 0: every file found is attempted
  std::int64_t genes = 0;
  std::int64_t tools = 0;  // built-in tools included
  std::int64_t prompts = 0;
  std::int64_t resources = 0;
  std::int64_t flows = 0;
  std::int64_t tasks = 0;

  base::Json ToJson() const;
  bool operator==(const GeneLoadProgress&) const = default;
};

using ReportFunc = std::function<void(GeneLoadProgress)>;
// Told of each file of a load when it has finished, in the order files finish, before
// the report that counts it: the file's path and its result (the reason it failed).
using FileDoneFunc = std::function<void(const std::string& path, const base::Status& result)>;

// Sets the six registry counts of `progress`, each read under its registry's own mutex
// in the order genes, tools, prompts, resources, flows, tasks (not at one instant).
void snapshotRegistryCounts(GeneLoadProgress& progress, registrymanager::Registries& registries =
                                                            registrymanager::DefaultRegistries());

// Every entry under `folder`, at any depth, that is not a folder and whose path ends
// with ".orlune.gene" in any letter case, each folder's entries in lexical order.
// Symbolic links are never followed into folders; one with the suffix is listed.
// Folders that cannot be read are passed over.
std::vector<std::string> FindGeneFiles(const std::string& folder);

// Loads every gene file under `folder`, up to kMaxLoadWorkers at once on threads with
// room for the WebAssembly engine. Reports a zero record first, then, when files were
// found, the scan and one record per finished file (in the order files finish). Single
// files that fail do not fail the load. An empty folder name does nothing.
//
// Which file serves a name is decided by the files' paths, never by which load ends
// first, so a folder gives the same registries at every start: of two files that
// declare one gene name the one whose path sorts first (byte order) is loaded and the
// other fails with "gene name "N" is already declared by PATH, which sorts first; this
// file is left out"; of genes that offer an item of one name, the one from the file
// sorting first serves it (registrymanager's RegisterToolByFileOrder). Each file's
// items enter the registries as soon as that file is registered (tell `file_done`),
// whatever the others are doing; a gene whose start code never ends fails alone when
// its registration reaches the bounds of a gene call. When `until` ends, files not started are
// left out and registrations under way are stopped; the load then fails with "gene load
// stopped" once every file is told.
base::Status LoadGenesFromDirWithProgress(
    const std::string& folder, const ReportFunc& report,
    registrymanager::Registries& registries = registrymanager::DefaultRegistries(),
    const FileDoneFunc& file_done = nullptr, const base::ContextPtr& until = nullptr);

// The same for the configured genes folder; nothing (and no report) without a loaded
// configuration or with an empty genes folder setting.
base::Status LoadGenesFromConfigWithProgress(
    const ReportFunc& report,
    registrymanager::Registries& registries = registrymanager::DefaultRegistries(),
    const FileDoneFunc& file_done = nullptr, const base::ContextPtr& until = nullptr);

// Loads one file as described at the top; the error of reading or registering. The
// gene is registered before the registries change, then put in whole with its items:
// a gene of the same name from a file that sorts first stays and this file fails
// (as above); one from a file that sorts after it is removed whole first. A failed
// registration leaves the registries as they were.
base::Status loadGeneFile(const std::string& path, registrymanager::Registries& registries =
                                                       registrymanager::DefaultRegistries());

// Removes the tool, prompt, resource and task entries whose gene file is one of
// `files` (trimmed, blanks dropped). Flows and built-in tools are never removed.
void clearWASMEntriesForFiles(
    const std::vector<std::string>& files,
    registrymanager::Registries& registries = registrymanager::DefaultRegistries());

// Removes the genes of `path` and their entries; with an empty path every gene and the
// entries of all their files.
void clearWASMEntries(const std::string& path, registrymanager::Registries& registries =
                                                   registrymanager::DefaultRegistries());

// Loads one gene file again: removes what it registered, then loads it. "target gene
// file is required" for a blank path; a file that is gone leaves its items removed and
// fails with "stat PATH: REASON".
base::Status RefreshGeneFile(const std::string& path, registrymanager::Registries& registries =
                                                          registrymanager::DefaultRegistries());

// RefreshGeneFile for a path; with an empty path every gene is removed and the genes
// folder loaded again.
base::Status RefreshGenes(const std::string& path, registrymanager::Registries& registries =
                                                       registrymanager::DefaultRegistries());

}  // namespace serviceGenes
