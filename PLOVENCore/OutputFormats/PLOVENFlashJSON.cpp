/*
 * Reads, checks and writes JSON values whose numbers must stay within the exact integer range of a
 * double. `parse` first scans the raw text for numbers, then hands it to `parseJSON` and converts
 * the resulting tree with `fromJSON`. On the way out, `appendJSON` writes text directly, while
 * `toJSON` and `value` build trees. The constructors take numbers unchecked, so `appendJSON` and
 * `toJSON` test the range again; `value` passes numbers on as they are.
 */
#include "PLOVENCore/OutputFormats/PLOVENFlashJSON.hpp"

#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace ploven {

namespace {

constexpr std::string_view numberOutOfRange = "json_number_outside_supported_range";

// The set is deliberately loose: "1-2" is taken as one run and refused, not split into two numbers
// that both read.
bool isNumberRunByte(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// Whether a run that `from_chars` reports out of range overflows rather than underflows: the
// decimal order of its first significant digit plus its exponent decides.
bool overflows(std::string_view run) {
    // Example: "12e400" has two integer digits, the first one significant, so its order is 1 and
    // the sum 401 means overflow. "0.001e-400" has its first significant digit at fraction index
    // 2, so its order is -3 and the sum -403 means underflow.
    std::size_t position = !run.empty() && run[0] == '-' ? 1 : 0;
    std::int64_t integerDigits = 0;
    std::int64_t fractionDigits = 0;
    std::optional<std::int64_t> firstInteger;
    std::optional<std::int64_t> firstFraction;
    bool inFraction = false;
    for (; position < run.size() && run[position] != 'e' && run[position] != 'E'; ++position) {
        const char c = run[position];
        if (c == '.') {
            inFraction = true;
        } else if (inFraction) {
            if (c != '0' && !firstInteger && !firstFraction) firstFraction = fractionDigits;
            ++fractionDigits;
        } else {
            if (c != '0' && !firstInteger) firstInteger = integerDigits;
            ++integerDigits;
        }
    }
    std::int64_t order = 0;
    if (firstInteger) {
        order = integerDigits - *firstInteger - 1;
    } else if (firstFraction) {
        order = -(*firstFraction + 1);
    } else {
        // Without a significant digit the number is zero, whatever its exponent says.
        return false;
    }
    std::int64_t exponent = 0;
    bool negativeExponent = false;
    if (position < run.size()) {
        ++position;
        if (position < run.size() && (run[position] == '+' || run[position] == '-')) {
            negativeExponent = run[position] == '-';
            ++position;
        }
        for (; position < run.size(); ++position) {
            // The cap stops a very long exponent from overflowing the integer; its sign, which
            // decides the result, is kept apart.
            exponent = std::min<std::int64_t>(exponent * 10 + (run[position] - '0'), 1'000'000'000);
        }
    }
    return order + (negativeExponent ? -exponent : exponent) >= 0;
}

}  // namespace

// Both ends of the range are included; NaN and the infinities are not.
bool PLOVENFlashJSON::inRange(double number) {
    return std::isfinite(number) && std::fabs(number) <= maximumExactIntegerMagnitude;
}

std::optional<double> PLOVENFlashJSON::number() const {
    if (const double* value = std::get_if<double>(&storage_)) return *value;
    return std::nullopt;
}

std::optional<bool> PLOVENFlashJSON::boolean() const {
    if (const bool* value = std::get_if<bool>(&storage_)) return *value;
    return std::nullopt;
}

// The scan tracks strings only to keep digits inside them from being read as numbers. It does not
// judge the rest of the syntax, which is left to `parseJSON`.
PLOVENFlashJSON PLOVENFlashJSON::parse(std::string_view text) {
    bool inString = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Steps over the escaped byte too, so that an escaped quote does not end the
                // string. A backslash as the last byte moves `i` past the end, which the loop
                // condition handles.
                i += 2;
                continue;
            }
            if (c == '"') inString = false;
            ++i;
            continue;
        }
        if (c == '"') {
            inString = true;
            ++i;
            continue;
        }
        // A run starts only at a minus sign or a digit. A leading "+" or "." is passed over here
        // and remains for the syntax check.
        if (c != '-' && (c < '0' || c > '9')) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && isNumberRunByte(text[end])) ++end;
        const std::string_view run = text.substr(i, end - i);
        double number = 0;
        const auto [last, error] = std::from_chars(run.data(), run.data() + run.size(), number);
        // The whole run must be consumed: a lone "-" does not read at all, and "1e" stops before
        // the "e". A form such as "01" does read here, so its leading zero is a matter for
        // `parseJSON`.
        if (error == std::errc::invalid_argument || last != run.data() + run.size()) {
            throw PLOVENFlashError("invalid_json_number");
        }
        // On a range error `from_chars` leaves `number` unchanged, so the text itself has to
        // decide: 1e400 is refused, while 1e-400 goes on to `parseJSON`.
        if (error == std::errc::result_out_of_range ? overflows(run) : !inRange(number)) {
            throw PLOVENFlashError(std::string(numberOutOfRange));
        }
        i = end;
    }
    return fromJSON(parseJSON(text));
}

// Converts the tree recursively. The range is tested here as well because a caller may pass a tree
// that never went through `parse`.
PLOVENFlashJSON PLOVENFlashJSON::fromJSON(const Json& json, const JSONDecodingContext& context) {
    switch (json.type()) {
        case Json::value_t::null: return nullptr;
        case Json::value_t::boolean: return json.get<bool>();
        case Json::value_t::string: return json.get<std::string>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: {
            // Rounding to double cannot bring a large integer back into range: 9007199254740993
            // becomes 9007199254740992, which is still above the limit.
            const double number = json.get<double>();
            if (!inRange(number)) throw PLOVENFlashError(std::string(numberOutOfRange));
            return number;
        }
        case Json::value_t::object: {
            Object members;
            for (const auto& [key, member] : json.items()) {
                members.emplace(key, fromJSON(member, context.key(key)));
            }
            return members;
        }
        case Json::value_t::array: {
            Array elements;
            elements.reserve(json.size());
            for (std::size_t i = 0; i < json.size(); ++i) elements.push_back(fromJSON(json[i], context.index(i)));
            return elements;
        }
        default: context.fail("expected a JSON value");
    }
}

namespace {

void appendNumber(std::string& out, double number) {
    // This test must come before the cast below, which is undefined for a double that does not fit
    // the integer type.
    if (!PLOVENFlashJSON::inRange(number)) throw PLOVENFlashError(std::string(numberOutOfRange));
    char buffer[32];
    std::to_chars_result result{};
    if (std::trunc(number) == number) {
        // The integer cast would drop the sign of negative zero, so it is written by hand.
        if (number == 0 && std::signbit(number)) {
            out += "-0";
            return;
        }
        // The integer form avoids a fraction or an exponent: 3.0 becomes "3". Other numbers get
        // the shortest text that reads back as the same double, which takes at most 24 characters
        // and fits the buffer.
        result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(number));
    } else {
        result = std::to_chars(buffer, buffer + sizeof buffer, number);
    }
    out.append(buffer, result.ptr);
}

constexpr char hexDigits[] = "0123456789abcdef";

// Length of the well-formed UTF-8 sequence at `i` (RFC 3629), or 0 with `invalid` set to the
// length of its maximal ill-formed prefix.
std::size_t sequenceLength(std::string_view text, std::size_t i, std::size_t& invalid) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    // Bounds of the second byte, which some lead bytes narrow. E0 and F0 raise the lower one to
    // exclude overlong forms, ED lowers the upper one to exclude surrogates, and F4 lowers it to
    // stay within U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // Stray continuation bytes, C0, C1 and F5 to FF cannot start a sequence and count as one
        // bad byte.
        invalid = 1;
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        // The length test comes first, so a sequence cut off by the end of the text is reported
        // without reading beyond it.
        const bool ok = i + k < text.size() && byte(i + k) >= (k == 1 ? low : 0x80) && byte(i + k) <= (k == 1 ? high : 0xBF);
        if (!ok) {
            // At least 1, so the caller moves forward. For E2 82 followed by "A", `k` is 2: both
            // bytes become one replacement character and writing resumes at "A".
            invalid = k;
            return 0;
        }
    }
    return length;
}

// Standard JSON escapes, plus DEL as \u007f so that every written string is one the string rule
// of the schema grammar accepts; ill-formed UTF-8 becomes U+FFFD.
void appendString(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t invalid = 0;
            const std::size_t length = sequenceLength(text, i, invalid);
            if (length == 0) {
                out += "\xEF\xBF\xBD";
                i += invalid;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // The two hex digits are the halves of the byte: 0x1F gives 1 and f, and DEL,
                // 0x7F, gives 7 and f.
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out += hexDigits[c >> 4];
                    out += hexDigits[c & 0x0F];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

}  // namespace

// Recurses through containers and appends as it goes. If a number is refused, the exception leaves
// the text written so far in `out`.
void PLOVENFlashJSON::appendJSON(std::string& out) const {
    switch (kind()) {
        case Kind::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : *object()) {
                if (!first) out += ',';
                first = false;
                appendString(out, key);
                out += ':';
                member.appendJSON(out);
            }
            out += '}';
            break;
        }
        case Kind::array: {
            out += '[';
            bool first = true;
            for (const PLOVENFlashJSON& element : *array()) {
                if (!first) out += ',';
                first = false;
                element.appendJSON(out);
            }
            out += ']';
            break;
        }
        case Kind::string: appendString(out, *string()); break;
        case Kind::number: appendNumber(out, *number()); break;
        case Kind::boolean: out += *boolean() ? "true" : "false"; break;
        case Kind::null: out += "null"; break;
    }
}

std::string PLOVENFlashJSON::json() const {
    std::string out;
    appendJSON(out);
    return out;
}

bool PLOVENFlashJSON::bounded(int) const {
    // An explicit work list replaces recursion, so deep nesting uses heap memory and not the call
    // stack. The pointers refer into this unchanged value, and the first number out of range ends
    // the walk.
    std::vector<const PLOVENFlashJSON*> work{this};
    while (!work.empty()) {
        const PLOVENFlashJSON* item = work.back();
        work.pop_back();
        switch (item->kind()) {
            case Kind::number:
                if (!inRange(*item->number())) return false;
                break;
            case Kind::array:
                for (const PLOVENFlashJSON& element : *item->array()) work.push_back(&element);
                break;
            case Kind::object:
                for (const auto& member : *item->object()) work.push_back(&member.second);
                break;
            default: break;
        }
    }
    return true;
}

// Unlike `toJSON`, this neither tests the range nor turns whole numbers into integers.
Json PLOVENFlashJSON::value() const {
    switch (kind()) {
        case Kind::object: {
            Json members = Json::object();
            for (const auto& [key, member] : *object()) members[key] = member.value();
            return members;
        }
        case Kind::array: {
            Json elements = Json::array();
            for (const PLOVENFlashJSON& element : *array()) elements.push_back(element.value());
            return elements;
        }
        case Kind::string: return *string();
        case Kind::number: return *number();
        case Kind::boolean: return *boolean();
        case Kind::null: break;
    }
    return nullptr;
}

Json PLOVENFlashJSON::toJSON(JSONForm form) const {
    switch (kind()) {
        case Kind::object: {
            Json members = Json::object();
            // Children go through `toJSON`, not `value`, so that the number rules hold at every
            // depth.
            for (const auto& [key, member] : *object()) members[key] = member.toJSON(form);
            return members;
        }
        case Kind::array: {
            Json elements = Json::array();
            for (const PLOVENFlashJSON& element : *array()) elements.push_back(element.toJSON(form));
            return elements;
        }
        case Kind::number: {
            const double number = *this->number();
            if (!inRange(number)) throw PLOVENFlashError(std::string(numberOutOfRange));
            // Whole numbers travel as integers so that they read back without a fraction part.
            if (std::trunc(number) == number && !(number == 0 && std::signbit(number))) {
                // The range test above makes this cast exact. Negative zero stays a double because
                // an integer has no such value.
                return static_cast<std::int64_t>(number);
            }
            return number;
        }
        default: return value();
    }
}

}  // namespace ploven
