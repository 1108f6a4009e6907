#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace jinja {

struct Token {
    enum class Kind { text, expressionStart, expressionEnd, statementStart, statementEnd, name, integer, number, string, symbol, end };
    Kind kind;
    std::string text;
    // 1-based line of the token, for error messages.
    int line = 1;
};

struct LexerOptions {
    bool trimBlocks = true;
    bool lstripBlocks = true;
};

// Splits template source into text and tag tokens and applies whitespace control (`-`, `+`,
// trim_blocks, lstrip_blocks) to the text between tags. Throws TemplateError on malformed tags.
std::vector<Token> tokenize(std::string_view source, const LexerOptions& options);

}  // namespace jinja
