// The operations of the tool and what they share; each answers a text for the agent.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "coreTools/genebuilder/args.h"
#include "coreTools/genebuilder/project.h"
#include "coreTools/genebuilder/sessions.h"

namespace genebuilder {

// The operations in the order the tool description and the help index list them.
struct OperationInfo {
  std::string_view name;
  bool needs_project;
  std::string_view line;
};
extern const std::array<OperationInfo, 29> kOperations;

// What an operation works with besides its arguments.
struct OpEnv {
  std::string builder_dir;
  std::string session_key;
  Sessions& sessions;
  base::ContextPtr ctx;
};

std::string ReferenceDir(const std::string& builder_dir);

std::string ProjectNew(const OpEnv& env, const std::string& name, const DataMap& data);
std::string ProjectOpen(const OpEnv& env, const std::string& name);
std::string ClaimSession(const OpEnv& env, const std::string& name);
std::string ProjectList(const OpEnv& env);

std::string FileRead(const OpEnv& env, GeneProject& p, const std::string& path,
                     const DataMap& data);
std::string FileWrite(GeneProject& p, const std::string& path, const DataMap& data);
std::string FileDelete(GeneProject& p, const std::string& path);
std::string FileRename(GeneProject& p, const std::string& path, const DataMap& data);
std::string FileList(const OpEnv& env, GeneProject& p);

// readast: a file parsed afresh and answered as its node index, whole or one node.
std::string ReadAST(const OpEnv& env, GeneProject& p, const std::string& parameter,
                    const DataMap& data);

}  // namespace genebuilder
