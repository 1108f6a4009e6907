/*
 * Tests the JSON type and key set of untyped values, returning false on a mismatch so that callers
 * choose the error.
 */
#include "PLOVENCore/Catalogue/StrictJSONShape.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace ploven::strictJSONShape {

// Object keys are unique, so equal counts plus every key being expected proves none is missing.
bool isObjectWithExactKeys(const Json& value, const std::set<std::string>& keys) {
    if (!value.is_object() || value.size() != keys.size()) return false;
    return std::all_of(value.items().begin(), value.items().end(),
                       [&keys](const auto& item) { return keys.contains(item.key()); });
}

// 9223372036854775807 passes, one more is refused because it would overflow the signed type, and
// 2.0 fails as a floating-point number.
bool isInteger(const Json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    }
    return value.is_number_integer();
}

// An empty array passes.
bool isArrayOfStrings(const Json& value) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& e) { return e.is_string(); });
}

bool isArrayOfObjects(const Json& value) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& e) { return e.is_object(); });
}

}  // namespace ploven::strictJSONShape
