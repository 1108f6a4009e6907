#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Libraries/Jinja/Value.hpp"

namespace jinja {

class Interpreter;

// Python's str operations on UTF-8 text, counted in code points where Python counts characters.
// Those that can grow text check the result against the interpreter's output bound.

// str.strip / lstrip / rstrip: `characters` is a text of characters to remove, or none for white space.
std::string stripped(const std::string& text, const Value& characters, bool left, bool right);
// str.split: a none separator splits on runs of white space; `maximumSplits` < 0 means no limit.
Array splitText(Interpreter& interpreter, const std::string& text, const Value& separator, std::int64_t maximumSplits);
// str.replace; `count` < 0 replaces every occurrence.
std::string replaced(Interpreter& interpreter, const std::string& text, const std::string& from, const std::string& to,
                     std::int64_t count);
std::string capitalized(const std::string& text);
// Jinja's indent filter: every line after the first gets `prefix`; blank lines only with `blank`.
std::string indented(Interpreter& interpreter, const std::string& text, const std::string& prefix, bool first, bool blank);
// HTML escaping as Jinja's escape filter does it.
std::string escaped(Interpreter& interpreter, const std::string& text);
// Python's int() and float() of a text, surrounding white space allowed.
std::optional<std::int64_t> parseInteger(const std::string& text);
std::optional<double> parseFloat(const std::string& text);
// `format % arguments` (the format filter): positional values, or named ones for "%(name)s".
std::string percentFormatted(Interpreter& interpreter, const std::string& format, const CallArguments& arguments);
// str.format(...): "{}", "{0}" and "{name}" fields with "!r"/"!s" and a format spec.
std::string braceFormatted(Interpreter& interpreter, const std::string& format, const CallArguments& arguments);

}  // namespace jinja
