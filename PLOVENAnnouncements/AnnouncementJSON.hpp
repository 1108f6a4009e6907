#pragma once

// The one JSON reader of feed documents, shared by the strict decoder and the canonical form so that
// both see the same values: RFC 8259 text in UTF-8, a key written twice in any object at any depth
// refused (a reader that kept either copy would let the signed form and the shown values differ),
// integers kept exact.

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

// Throws JSONDecodingError for malformed text, a duplicate key, nesting beyond
// `maximumJSONNestingDepth` and text that is not UTF-8.
Json parseAnnouncementJSON(std::string_view text);

// A JSON integer in the signed 64-bit range, as written (never through a double): 1.0, 1e2,
// booleans and integers beyond the range give no value.
std::optional<std::int64_t> exactInteger(const Json& value);

// Compact, keys in byte order at every depth, "/" unescaped, characters from U+0080 up as UTF-8, the
// quotation mark and the backslash after a backslash, \b \f \n \r \t as such and the other
// characters below U+0020 as \u00xx with lower-case digits, integers in plain decimal. Throws
// JSONEncodingError for a number that is not an exact integer, whose written form the signer and this
// reader could disagree on.
std::string canonicalAnnouncementText(const Json& value);

}  // namespace ploven
