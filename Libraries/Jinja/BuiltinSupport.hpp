#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Libraries/Jinja/Value.hpp"

namespace jinja {

class Interpreter;

// What the filters, tests, methods and globals share: reading call arguments and walking values.

// The argument at `index` or named `name`, or `fallback` when it is absent or undefined.
Value argumentOr(const CallArguments& arguments, std::size_t index, std::string_view name, const Value& fallback);
const Value& requiredArgument(Interpreter& interpreter, const CallArguments& arguments, std::size_t index, std::string_view name,
                              std::string_view what);
const std::string& textArgument(Interpreter& interpreter, const CallArguments& arguments, std::size_t index, std::string_view name,
                                std::string_view what);
// Absent, none and undefined read as `fallback`.
std::int64_t integerArgument(Interpreter& interpreter, const CallArguments& arguments, std::size_t index, std::string_view name,
                             std::int64_t fallback);

// The items a `for` loop would visit: list items, dict keys or characters; nothing for undefined.
// Characters count against the iteration bound.
Array toList(Interpreter& interpreter, const Value& value);
// A dict's (key, value) pairs in order.
Array itemPairs(const Value& object);
// Dotted paths as the `attribute=` arguments of filters take them ("a.b", "0").
Value attributePath(const Value& value, const std::string& path);
// Python's ordering of two values; strings compare without case unless `caseSensitive`.
int compareValues(Interpreter& interpreter, const Value& a, const Value& b, bool caseSensitive);

}  // namespace jinja
