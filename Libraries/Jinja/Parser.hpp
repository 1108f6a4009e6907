#pragma once

#include <vector>

#include "Libraries/Jinja/Ast.hpp"
#include "Libraries/Jinja/Lexer.hpp"

namespace jinja {

// Builds the statement tree of a template. Nesting deeper than `maximumDepth` is refused so that a
// hostile template cannot exhaust the stack while parsing.
Body parse(const std::vector<Token>& tokens, int maximumDepth);

}  // namespace jinja
