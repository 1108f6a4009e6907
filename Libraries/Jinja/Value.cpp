/*
 * Implements the template engine's value type: building it, comparing it, and writing it as
 * Python-style text or JSON. Containers record their nesting depth as they are built, which bounds
 * the recursion of the comparison and of both writers. The writers append to one shared string and
 * check its size as they enter each value, because a shared list can appear many times in the
 * output while occupying memory once.
 */
#include "Libraries/Jinja/Value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <utf8proc.h>

namespace jinja {

// Linear scan in insertion order. The pointer refers into `entries`, so appending a key can
// invalidate it.
const Value* Object::find(std::string_view key) const {
    for (const auto& [name, value] : entries) {
        if (name == key) return &value;
    }
    return nullptr;
}

// Overwrites in place, so a replaced key keeps its original position and a key set twice stays a
// single entry.
void Object::set(std::string key, Value value) {
    for (auto& [name, existing] : entries) {
        if (name == key) {
            existing = std::move(value);
            return;
        }
    }
    entries.emplace_back(std::move(key), std::move(value));
}

// Named arguments are searched first, so a name wins over a positional value at the same index.
// The result points into this object and must not outlive it.
const Value* CallArguments::get(std::size_t index, std::string_view name) const {
    for (const auto& [key, value] : named) {
        if (key == name) return &value;
    }
    return index < positional.size() ? &positional[index] : nullptr;
}

void Value::checkNestable(const Value& item) {
    // An item already at the limit is refused because its container would be one level deeper:
    // with a limit of 256, an item of depth 255 fits and one of depth 256 throws.
    if (item.depth_ >= maximumValueDepth) {
        throw TemplateError("a value exceeded the limit of " + std::to_string(maximumValueDepth) + " nesting levels");
    }
}

void Value::holdDeeperThan(const Value& item) {
    checkNestable(item);
    depth_ = std::max<std::uint16_t>(depth_, item.depth_ + 1);
}

// Starts at depth 1, so an empty list still counts as a level. The items are measured before the
// move, which leaves `a` without them.
Value::Value(Array a) {
    depth_ = 1;
    for (const auto& item : a) holdDeeperThan(item);
    storage_ = std::make_shared<Array>(std::move(a));
}

Value::Value(Object o) : Value(std::make_shared<Object>(std::move(o))) {}

// The pointer must not be null, since its entries are read here. The depth reflects the entries
// present at this moment.
Value::Value(std::shared_ptr<Object> o) {
    depth_ = 1;
    for (const auto& entry : o->entries) holdDeeperThan(entry.second);
    storage_ = std::move(o);
}

// The storage is an ordinary Array, so isArray() is also true for a tuple. Code that must tell the
// two apart has to ask isTuple().
Value Value::tuple(Array items) {
    Value value(std::move(items));
    value.tuple_ = true;
    return value;
}

Value Value::fromJSON(const nlohmann::ordered_json& json) {
    switch (json.type()) {
        case nlohmann::ordered_json::value_t::null: return Value(None{});
        case nlohmann::ordered_json::value_t::boolean: return Value(json.get<bool>());
        case nlohmann::ordered_json::value_t::number_integer: return Value(json.get<std::int64_t>());
        case nlohmann::ordered_json::value_t::number_unsigned: {
            auto u = json.get<std::uint64_t>();
            // Integers here are signed 64-bit, so larger ones become floats and may lose digits:
            // 9223372036854775808 prints as 9.223372036854776e+18.
            if (u > static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<double>(u));
            return Value(static_cast<std::int64_t>(u));
        }
        case nlohmann::ordered_json::value_t::number_float: return Value(json.get<double>());
        case nlohmann::ordered_json::value_t::string: return Value(json.get<std::string>());
        case nlohmann::ordered_json::value_t::array: {
            Array items;
            items.reserve(json.size());
            for (const auto& item : json) items.push_back(fromJSON(item));
            return Value(std::move(items));
        }
        case nlohmann::ordered_json::value_t::object: {
            Object object;
            object.entries.reserve(json.size());
            // Appends directly instead of calling set(), which would rescan the earlier entries
            // for each key; keys in a JSON object are already unique.
            for (const auto& [key, item] : json.items()) object.entries.emplace_back(key, fromJSON(item));
            return Value(std::move(object));
        }
        default: throw TemplateError("a binary JSON value cannot be passed to a template");
    }
}

bool Value::truthy() const {
    if (isUndefined() || isNone()) return false;
    if (isBool()) return asBool();
    if (isInt()) return asInt() != 0;
    // NaN counts as true, because it compares unequal to zero.
    if (isFloat()) return std::get<double>(storage_) != 0.0;
    if (isString()) return !asString().empty();
    if (isArray()) return !asArray().empty();
    if (isObject()) return !asObject().entries.empty();
    return true;
}

// Shortest round-trip digits, exponent form outside 1e-4 .. 1e16.
std::string floatText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same double.
    // The scientific form splits cleanly into digits and exponent, and the layout is then rebuilt
    // by hand below.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string scientific(buffer, end);
    auto ePos = scientific.find('e');
    std::string mantissa = scientific.substr(0, ePos);
    int exponent = std::stoi(scientific.substr(ePos + 1));
    bool negative = mantissa.front() == '-';
    if (negative) mantissa.erase(0, 1);
    // With the point removed, the value is digits[0].digits[1...] times ten to the exponent:
    // 1234.5 arrives as "1.2345e+03" and gives "12345" and 3.
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    std::string out;
    if (exponent < -4 || exponent >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += exponent < 0 ? "e-" : "e+";
        // The exponent has at least two digits, as in Python: 1e-7 prints as "1e-07".
        std::string e = std::to_string(std::abs(exponent));
        if (e.size() < 2) e = "0" + e;
        out += e;
    } else if (exponent < 0) {
        out = "0.";
        // The first digit belongs at decimal place -exponent, so one zero fewer precedes it:
        // 0.00025 has digits "25" and exponent -4, giving "0.", three zeros and "25".
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        // An exponent of 3 means four digits before the point, so "12345" becomes "1234.5". When
        // digits run out, zeros fill the gap and ".0" keeps the text recognizable as a float:
        // 100.0 has the single digit "1" and is padded to "100.0".
        auto intDigits = static_cast<std::size_t>(exponent + 1);
        if (digits.size() <= intDigits) {
            out = digits + std::string(intDigits - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, intDigits) + "." + digits.substr(intDigits);
        }
    }
    return negative ? "-" + out : out;
}

namespace {

std::string quoted(const std::string& text) {
    // Double quotes are chosen only when the text has a single quote and no double quote. Thus
    // it's prints as "it's", while text with both kinds stays in single quotes and has its single
    // quotes escaped.
    char quote = text.find('\'') != std::string::npos && text.find('"') == std::string::npos ? '"' : '\'';
    std::string out(1, quote);
    for (char c : text) {
        if (c == quote || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    out += quote;
    return out;
}

}  // namespace

// Only a top-level string prints bare. Strings inside a list or dict go through toRepr and come
// out quoted.
std::string Value::toText(std::size_t maximumBytes) const {
    if (isUndefined()) return "";
    if (isString()) return asString();
    return toRepr(maximumBytes);
}

namespace {

[[noreturn]] void failTooLarge(std::size_t maximumBytes) {
    throw TemplateError("the text of a value exceeded the limit of " + std::to_string(maximumBytes) + " bytes");
}

void appendRepr(std::string& out, const Value& value, std::size_t maximumBytes) {
    // Checked on entry to every nested value, so repeated expansion of a shared list stops early
    // instead of after the whole text has been built.
    if (out.size() > maximumBytes) failTooLarge(maximumBytes);
    if (value.isArray()) {
        out += value.isTuple() ? '(' : '[';
        bool first = true;
        for (const auto& item : value.asArray()) {
            if (!first) out += ", ";
            first = false;
            appendRepr(out, item, maximumBytes);
        }
        // Python's one-element tuple needs the comma: (1,) rather than (1).
        if (value.isTuple() && value.asArray().size() == 1) out += ',';
        out += value.isTuple() ? ')' : ']';
    } else if (value.isObject()) {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.asObject().entries) {
            if (!first) out += ", ";
            first = false;
            out += quoted(key) + ": ";
            appendRepr(out, item, maximumBytes);
        }
        out += '}';
    } else if (value.isUndefined()) {
    } else if (value.isNone()) {
        out += "None";
    } else if (value.isBool()) {
        out += value.asBool() ? "True" : "False";
    } else if (value.isInt()) {
        out += std::to_string(value.asInt());
    } else if (value.isFloat()) {
        out += floatText(value.asNumber());
    } else if (value.isString()) {
        out += quoted(value.asString());
    } else {
        out += "<function>";
    }
}

}  // namespace

std::string Value::toRepr(std::size_t maximumBytes) const {
    std::string out;
    appendRepr(out, *this, maximumBytes);
    return out;
}

// A tuple reports "list" and an object that can be called reports "dict", because the storage
// decides.
const char* Value::typeName() const {
    if (isUndefined()) return "undefined";
    if (isNone()) return "none";
    if (isBool()) return "boolean";
    if (isInt()) return "integer";
    if (isFloat()) return "float";
    if (isString()) return "string";
    if (isArray()) return "list";
    if (isObject()) return "dict";
    return "function";
}

// Follows Python's mixed comparisons: 1 == 1.0 and True == 1 hold, while 1 == "1" does not.
// Containers compare by content, functions by identity.
bool operator==(const Value& a, const Value& b) {
    if (a.isNumber() && b.isNumber()) {
        if (a.isInt() && b.isInt()) return a.asInt() == b.asInt();
        // A mixed pair is compared as doubles, so an integer beyond 2^53 may be rounded first.
        return a.asNumber() == b.asNumber();
    }
    if (a.isBool() && b.isNumber()) return static_cast<double>(a.asBool()) == b.asNumber();
    // Swaps the operands so that the line above handles it; the bool is then on the left, so this
    // recurses just once.
    if (a.isNumber() && b.isBool()) return b == a;
    if (a.storage_.index() != b.storage_.index() || a.tuple_ != b.tuple_) return false;
    // The identity test skips walking a shared list. It also makes a list holding NaN equal to
    // itself, although NaN differs from NaN.
    if (a.isArray()) return &a.asArray() == &b.asArray() || a.asArray() == b.asArray();
    if (a.isObject()) {
        if (&a.asObject() == &b.asObject()) return true;
        const auto& x = a.asObject().entries;
        const auto& y = b.asObject().entries;
        // Equal sizes plus every key of one found in the other amount to equal dicts, whatever
        // their order, as long as keys are unique.
        if (x.size() != y.size()) return false;
        for (const auto& [key, value] : x) {
            const Value* other = b.asObject().find(key);
            if (other == nullptr || !(*other == value)) return false;
        }
        return true;
    }
    if (a.isCallable()) return &a.asFunction() == &b.asFunction();
    return a.storage_ == b.storage_;
}

namespace {

void appendHexEscape(std::string& out, std::uint32_t unit) {
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
}

// Python's json string escaping; text that is not valid UTF-8 reads as U+FFFD.
void appendJSONString(std::string& out, const std::string& text, bool ensureASCII) {
    out += '"';
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto remaining = static_cast<utf8proc_ssize_t>(text.size());
    while (remaining > 0) {
        utf8proc_int32_t point = 0;
        utf8proc_ssize_t length = utf8proc_iterate(bytes, remaining, &point);
        if (length < 0) {
            // Advances a single byte after a decoding error, so valid text following a bad byte is
            // still read correctly.
            length = 1;
            point = 0xFFFD;
        }
        switch (point) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                // Control characters must be escaped in JSON whatever the options. With
                // ensureASCII the limit is 0x7E, so DEL (0x7F) is escaped too.
                if (point < 0x20 || (ensureASCII && point > 0x7E)) {
                    if (point > 0xFFFF) {
                        std::uint32_t offset = static_cast<std::uint32_t>(point) - 0x10000;
                        appendHexEscape(out, 0xD800 + (offset >> 10));
                        appendHexEscape(out, 0xDC00 + (offset & 0x3FF));
                    } else {
                        appendHexEscape(out, static_cast<std::uint32_t>(point));
                    }
                } else if (point == 0xFFFD) {
                    // Also stands for a byte that starts no valid character.
                    out += "\xEF\xBF\xBD";
                } else {
                    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
                }
        }
        bytes += length;
        remaining -= length;
    }
    out += '"';
}

void appendJSON(std::string& out, const Value& value, const JSONTextOptions& options, const std::string& itemSeparator,
                int depth) {
    if (out.size() > options.maximumBytes) failTooLarge(options.maximumBytes);
    auto newline = [&](int level) {
        // An absent indent keeps everything on one line, whereas an empty indent string still
        // breaks lines.
        if (!options.indent) return;
        out += '\n';
        for (int i = 0; i < level; ++i) out += *options.indent;
    };
    if (value.isNone()) {
        out += "null";
    } else if (value.isBool()) {
        out += value.asBool() ? "true" : "false";
    } else if (value.isInt()) {
        out += std::to_string(value.asInt());
    } else if (value.isFloat()) {
        double number = value.asNumber();
        // NaN and the infinities are written as Python's json.dumps names them, which strict JSON
        // parsers reject. They are handled here because floatText spells them differently.
        out += std::isnan(number) ? "NaN" : std::isinf(number) ? (number < 0 ? "-Infinity" : "Infinity") : floatText(number);
    } else if (value.isString()) {
        appendJSONString(out, value.asString(), options.ensureASCII);
    } else if (value.isArray()) {
        const Array& items = value.asArray();
        out += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) out += itemSeparator;
            newline(depth + 1);
            appendJSON(out, items[i], options, itemSeparator, depth + 1);
        }
        // Skipped for an empty list, which stays "[]". With an indent of two spaces, [1] puts the
        // 1 on its own indented line and the closing bracket back at the outer level.
        if (!items.empty()) newline(depth);
        out += ']';
    } else if (value.isObject()) {
        // Sorting pointers avoids copying the values and leaves the shared dict in its insertion
        // order. Keys compare bytewise, which for valid UTF-8 is code point order.
        std::vector<const std::pair<std::string, Value>*> entries;
        for (const auto& entry : value.asObject().entries) entries.push_back(&entry);
        if (options.sortKeys) {
            std::stable_sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
        }
        out += '{';
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i > 0) out += itemSeparator;
            newline(depth + 1);
            appendJSONString(out, entries[i]->first, options.ensureASCII);
            out += options.keySeparator;
            appendJSON(out, entries[i]->second, options, itemSeparator, depth + 1);
        }
        if (!entries.empty()) newline(depth);
        out += '}';
    } else {
        // Undefined values and plain functions end here, so a missing variable raises an error
        // instead of printing as null.
        throw TemplateError(std::string("a value of type ") + value.typeName() + " cannot be converted to JSON");
    }
}

}  // namespace

std::string toJSONText(const Value& value, const JSONTextOptions& options) {
    std::string out;
    // When indenting, the default separator drops its space, which would otherwise trail at the
    // end of every line.
    appendJSON(out, value, options, options.itemSeparator.value_or(options.indent ? "," : ", "), 0);
    return out;
}

}  // namespace jinja
