/*
 * Parses feed text into a Json value and writes such values back as canonical text. Parsing checks
 * the raw text for depth and NUL bytes before the library parser runs, and a callback then throws
 * on a repeated key while the text is still being read. Writing first walks the whole value for
 * inexact numbers.
 */
#include "PLOVENAnnouncements/AnnouncementJSON.hpp"

#include <limits>
#include <unordered_set>
#include <vector>

namespace ploven {

namespace {

void requireExactIntegers(const Json& value) {
    if (value.is_number_float()) throw JSONEncodingError("A number that is not an exact integer has no canonical form.");
    if (value.is_structured()) {
        for (const Json& element : value) requireExactIntegers(element);
    }
}

}  // namespace

Json parseAnnouncementJSON(std::string_view text) {
    if (!nestingDepthWithin(text, maximumJSONNestingDepth)) {
        throw JSONDecodingError("", "nesting is deeper than " + std::to_string(maximumJSONNestingDepth) + " levels");
    }
    if (text.find('\0') != std::string_view::npos) throw JSONDecodingError("", "syntax error: a NUL byte in the text");
    // The keys met so far in each open object; an open array holds none.
    std::vector<std::unordered_set<std::string>> open;
    // Entering an object or array pushes a key set and leaving it pops that set, so the back of
    // `open` belongs to the innermost container.
    const Json::parser_callback_t refuseDuplicateKeys = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start: open.emplace_back(); break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end: open.pop_back(); break;
            case Json::parse_event_t::key:
                // Keys count per object: {"a":{"a":1}} passes, while {"a":1,"a":2} throws at the
                // second "a".
                if (!open.back().insert(parsed.get<std::string>()).second) {
                    throw JSONDecodingError("", "the key \"" + parsed.get<std::string>() + "\" appears twice in one object");
                }
                break;
            case Json::parse_event_t::value: break;
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), refuseDuplicateKeys);
    } catch (const Json::exception& error) {
        throw JSONDecodingError("", error.what());
    }
}

std::optional<std::int64_t> exactInteger(const Json& value) {
    // Tested first because is_number_integer is also true for unsigned values.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // 9223372036854775807 passes; one more gives no value instead of a negative number from
        // the cast.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::string canonicalAnnouncementText(const Json& value) {
    requireExactIntegers(value);
    return canonicalText(value);
}

}  // namespace ploven
