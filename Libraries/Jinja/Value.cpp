#include "Libraries/Jinja/Value.hpp"

#include <charconv>
#include <cmath>

namespace jinja {

const Value* Object::find(std::string_view key) const {
    for (const auto& [name, value] : entries) {
        if (name == key) return &value;
    }
    return nullptr;
}

void Object::set(std::string key, Value value) {
    for (auto& [name, existing] : entries) {
        if (name == key) {
            existing = std::move(value);
            return;
        }
    }
    entries.emplace_back(std::move(key), std::move(value));
}

const Value* CallArguments::get(std::size_t index, std::string_view name) const {
    for (const auto& [key, value] : named) {
        if (key == name) return &value;
    }
    return index < positional.size() ? &positional[index] : nullptr;
}

Value Value::fromJSON(const nlohmann::ordered_json& json) {
    switch (json.type()) {
        case nlohmann::ordered_json::value_t::null: return Value(None{});
        case nlohmann::ordered_json::value_t::boolean: return Value(json.get<bool>());
        case nlohmann::ordered_json::value_t::number_integer: return Value(json.get<std::int64_t>());
        case nlohmann::ordered_json::value_t::number_unsigned: {
            auto u = json.get<std::uint64_t>();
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
            for (const auto& [key, item] : json.items()) object.entries.emplace_back(key, fromJSON(item));
            return Value(std::move(object));
        }
        default: throw TemplateError("a binary JSON value cannot be passed to a template");
    }
}

nlohmann::ordered_json Value::toJSON() const {
    if (isNone()) return nullptr;
    if (isBool()) return asBool();
    if (isInt()) return asInt();
    if (isFloat()) return std::get<double>(storage_);
    if (isString()) return asString();
    if (isArray()) {
        auto out = nlohmann::ordered_json::array();
        for (const auto& item : asArray()) out.push_back(item.toJSON());
        return out;
    }
    if (isObject()) {
        auto out = nlohmann::ordered_json::object();
        for (const auto& [key, item] : asObject().entries) out[key] = item.toJSON();
        return out;
    }
    throw TemplateError(std::string("a value of type ") + typeName() + " cannot be converted to JSON");
}

bool Value::truthy() const {
    if (isUndefined() || isNone()) return false;
    if (isBool()) return asBool();
    if (isInt()) return asInt() != 0;
    if (isFloat()) return std::get<double>(storage_) != 0.0;
    if (isString()) return !asString().empty();
    if (isArray()) return !asArray().empty();
    if (isObject()) return !asObject().entries.empty();
    return true;
}

namespace {

// Python's repr of a float: shortest round-trip digits, exponent form outside 1e-4 .. 1e16.
std::string floatText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string scientific(buffer, end);
    auto ePos = scientific.find('e');
    std::string mantissa = scientific.substr(0, ePos);
    int exponent = std::stoi(scientific.substr(ePos + 1));
    bool negative = mantissa.front() == '-';
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    std::string out;
    if (exponent < -4 || exponent >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += exponent < 0 ? "e-" : "e+";
        std::string e = std::to_string(std::abs(exponent));
        if (e.size() < 2) e = "0" + e;
        out += e;
    } else if (exponent < 0) {
        out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
        auto intDigits = static_cast<std::size_t>(exponent + 1);
        if (digits.size() <= intDigits) {
            out = digits + std::string(intDigits - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, intDigits) + "." + digits.substr(intDigits);
        }
    }
    return negative ? "-" + out : out;
}

std::string quoted(const std::string& text) {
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

std::string Value::toText() const {
    if (isUndefined()) return "";
    if (isString()) return asString();
    return toRepr();
}

std::string Value::toRepr() const {
    if (isUndefined()) return "";
    if (isNone()) return "None";
    if (isBool()) return asBool() ? "True" : "False";
    if (isInt()) return std::to_string(asInt());
    if (isFloat()) return floatText(std::get<double>(storage_));
    if (isString()) return quoted(asString());
    if (isArray()) {
        std::string out = "[";
        bool first = true;
        for (const auto& item : asArray()) {
            if (!first) out += ", ";
            first = false;
            out += item.toRepr();
        }
        return out + "]";
    }
    if (isObject()) {
        std::string out = "{";
        bool first = true;
        for (const auto& [key, item] : asObject().entries) {
            if (!first) out += ", ";
            first = false;
            out += quoted(key) + ": " + item.toRepr();
        }
        return out + "}";
    }
    return "<function>";
}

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

bool operator==(const Value& a, const Value& b) {
    if (a.isNumber() && b.isNumber()) {
        if (a.isInt() && b.isInt()) return a.asInt() == b.asInt();
        return a.asNumber() == b.asNumber();
    }
    if (a.isBool() && b.isNumber()) return static_cast<double>(a.asBool()) == b.asNumber();
    if (a.isNumber() && b.isBool()) return b == a;
    if (a.storage_.index() != b.storage_.index()) return false;
    if (a.isArray()) return a.asArray() == b.asArray();
    if (a.isObject()) {
        const auto& x = a.asObject().entries;
        const auto& y = b.asObject().entries;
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

void appendJSON(std::string& out, const Value& value, int indent, int depth) {
    auto newline = [&](int level) {
        out += '\n';
        out.append(static_cast<std::size_t>(indent * level), ' ');
    };
    if (value.isArray() || value.isObject()) {
        bool isArray = value.isArray();
        std::size_t count = isArray ? value.asArray().size() : value.asObject().entries.size();
        out += isArray ? '[' : '{';
        if (count == 0) {
            out += isArray ? ']' : '}';
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) out += indent >= 0 ? "," : ", ";
            if (indent >= 0) newline(depth + 1);
            if (isArray) {
                appendJSON(out, value.asArray()[i], indent, depth + 1);
            } else {
                const auto& [key, item] = value.asObject().entries[i];
                out += nlohmann::ordered_json(key).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
                out += ": ";
                appendJSON(out, item, indent, depth + 1);
            }
        }
        if (indent >= 0) newline(depth);
        out += isArray ? ']' : '}';
        return;
    }
    out += value.toJSON().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string toJSONText(const Value& value, int indent) {
    std::string out;
    appendJSON(out, value, indent, 0);
    return out;
}

}  // namespace jinja
