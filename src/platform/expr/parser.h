// Tokens to a tree, by precedence climbing; no types yet.
#pragma once

#include <memory>
#include <vector>

#include "base/result.h"
#include "platform/expr/ast.h"
#include "platform/expr/lexer.h"

namespace platform::expr {

base::Result<std::unique_ptr<Node>> Parse(const std::vector<Token>& tokens);

}  // namespace platform::expr
