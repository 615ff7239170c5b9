// The checks that keep every operation inside its data space: data-space names, client
// paths, containment (lexical, then on the resolved path) and the reserved trash folder.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "base/path.h"
#include "base/result.h"
#include "schemas/responses.h"

namespace dataspace {

bool IsSafeDataspaceName(std::string_view name);

// The data-space folder for `name`, or the failure result to answer.
std::variant<std::string, schemas::MCPToolResult> ResolveDataspace(std::string_view name);

// A client path, validated and cleaned ("a/b", never ".", "..", "/x" or "").
base::Result<std::string> SanitizeRelPath(std::string_view path);
// As SanitizeRelPath, but blank or "." give ".".
base::Result<std::string> SanitizeOptionalRelPath(std::string_view path);

using base::EnsurePathWithin;

// Where `target` really leads, every link followed, when that is still inside `base`
// (itself resolved). A missing target fails with its errno text; one leading outside
// with "path escapes base directory". Lexical containment alone would let a link placed
// in the data space carry a client path anywhere.
base::Result<std::string> EnsureResolvedWithin(const std::string& base, const std::string& target);

// As EnsureResolvedWithin for a path that may not exist yet: its nearest existing
// ancestor must resolve inside `base`, so that no link on the way leads out.
base::Status EnsureAncestorsWithin(const std::string& base, const std::string& target);

bool IsTrashRelativePath(std::string_view rel);
base::Status EnsureUserVisiblePath(std::string_view rel, std::string_view label);

}  // namespace dataspace
