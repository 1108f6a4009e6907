#include "Libraries/Jinja/Builtins.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

#include "Libraries/Jinja/Interpreter.hpp"
#include "Libraries/Jinja/Unicode.hpp"

namespace jinja {

namespace {

Value argument(const CallArguments& arguments, std::size_t index, std::string_view name, const Value& fallback) {
    const Value* given = arguments.get(index, name);
    return given != nullptr && !given->isUndefined() ? *given : fallback;
}

const std::string& textArgument(Interpreter& interpreter, const CallArguments& arguments, std::size_t index,
                                std::string_view name, const std::string& what) {
    const Value* given = arguments.get(index, name);
    if (given == nullptr || !given->isString()) interpreter.fail(what + " needs a text argument '" + std::string(name) + "'");
    return given->asString();
}

std::string requireText(Interpreter& interpreter, const Value& value, const std::string& what) {
    if (value.isString()) return value.asString();
    interpreter.fail(what + " applies to text, not to a value of type " + value.typeName());
}

// Python's str.strip family: with no characters given, Unicode white space.
std::string stripped(const std::string& text, const Value& characters, bool left, bool right) {
    auto points = codePoints(text);
    std::vector<std::string> set;
    if (characters.isString()) set = codePoints(characters.asString());
    auto removable = [&](const std::string& c) {
        if (characters.isString()) return std::find(set.begin(), set.end(), c) != set.end();
        return isPythonWhitespace(c);
    };
    std::size_t begin = 0, end = points.size();
    if (left) {
        while (begin < end && removable(points[begin])) ++begin;
    }
    if (right) {
        while (end > begin && removable(points[end - 1])) --end;
    }
    std::string out;
    for (std::size_t i = begin; i < end; ++i) out += points[i];
    return out;
}

Array splitText(Interpreter& interpreter, const std::string& text, const Value& separator, std::int64_t maximumSplits) {
    Array parts;
    if (separator.isNone() || separator.isUndefined()) {
        auto points = codePoints(text);
        std::string current;
        bool inWord = false;
        std::size_t i = 0;
        for (; i < points.size(); ++i) {
            if (isPythonWhitespace(points[i])) {
                if (inWord) {
                    parts.emplace_back(current);
                    current.clear();
                    inWord = false;
                }
                continue;
            }
            if (!inWord && maximumSplits >= 0 && static_cast<std::int64_t>(parts.size()) == maximumSplits) break;
            inWord = true;
            current += points[i];
        }
        if (i < points.size()) {
            std::string rest;
            for (; i < points.size(); ++i) rest += points[i];
            parts.emplace_back(stripped(rest, Value(), false, true));
        } else if (inWord) {
            parts.emplace_back(current);
        }
        return parts;
    }
    if (!separator.isString()) interpreter.fail("split needs a text separator");
    const std::string& sep = separator.asString();
    if (sep.empty()) interpreter.fail("split needs a non-empty separator");
    std::size_t start = 0;
    while (maximumSplits < 0 || static_cast<std::int64_t>(parts.size()) < maximumSplits) {
        std::size_t found = text.find(sep, start);
        if (found == std::string::npos) break;
        interpreter.countIterations();
        parts.emplace_back(text.substr(start, found - start));
        start = found + sep.size();
    }
    parts.emplace_back(text.substr(start));
    return parts;
}

std::string replaced(Interpreter& interpreter, const std::string& text, const std::string& from, const std::string& to,
                     std::int64_t count) {
    std::string out;
    if (from.empty()) {
        auto points = codePoints(text);
        std::int64_t done = 0;
        for (const auto& point : points) {
            if (count < 0 || done < count) {
                out += to;
                ++done;
            }
            out += point;
            interpreter.checkSize(out.size());
        }
        if (count < 0 || done < count) out += to;
        return out;
    }
    std::size_t start = 0;
    std::int64_t done = 0;
    while (count < 0 || done < count) {
        std::size_t found = text.find(from, start);
        if (found == std::string::npos) break;
        out.append(text, start, found - start);
        out += to;
        interpreter.checkSize(out.size());
        start = found + from.size();
        ++done;
    }
    out.append(text, start, std::string::npos);
    return out;
}

std::string capitalized(const std::string& text) {
    auto points = codePoints(text);
    if (points.empty()) return text;
    std::string rest;
    for (std::size_t i = 1; i < points.size(); ++i) rest += points[i];
    return upperCased(points[0]) + lowerCased(rest);
}

bool startsOrEnds(Interpreter& interpreter, const std::string& text, const Value& affixes, bool atStart) {
    auto check = [&](const Value& affix) {
        if (!affix.isString()) interpreter.fail(std::string(atStart ? "startswith" : "endswith") + " needs text");
        return atStart ? text.starts_with(affix.asString()) : text.ends_with(affix.asString());
    };
    if (affixes.isArray()) {
        return std::any_of(affixes.asArray().begin(), affixes.asArray().end(), check);
    }
    return check(affixes);
}

Array toList(Interpreter& interpreter, const Value& value) {
    if (value.isArray()) return value.asArray();
    if (value.isString()) {
        Array items;
        for (auto& point : codePoints(value.asString())) items.emplace_back(std::move(point));
        return items;
    }
    if (value.isObject()) {
        Array items;
        for (const auto& [key, item] : value.asObject().entries) items.emplace_back(key);
        return items;
    }
    if (value.isUndefined()) return {};
    interpreter.fail(std::string("a value of type ") + value.typeName() + " is not iterable");
}

Array itemPairs(const Value& value) {
    Array items;
    for (const auto& [key, item] : value.asObject().entries) items.emplace_back(Array{Value(key), item});
    return items;
}

// Dotted attribute paths as the `attribute=` arguments of filters take them ("a.b", "0").
Value attributePath(const Value& value, const std::string& path) {
    Value current = value;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t dot = path.find('.', start);
        std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (current.isObject()) {
            const Value* found = current.asObject().find(part);
            current = found != nullptr ? *found : Value();
        } else if (current.isArray() && !part.empty() && std::all_of(part.begin(), part.end(), ::isdigit)) {
            auto index = static_cast<std::size_t>(std::stoull(part));
            current = index < current.asArray().size() ? current.asArray()[index] : Value();
        } else {
            return Value();
        }
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return current;
}

int compareValues(Interpreter& interpreter, const Value& a, const Value& b, bool caseSensitive) {
    if (a.isNumber() && b.isNumber()) return a.asNumber() < b.asNumber() ? -1 : a.asNumber() > b.asNumber() ? 1 : 0;
    if (a.isBool() && b.isBool()) return static_cast<int>(a.asBool()) - static_cast<int>(b.asBool());
    if (a.isString() && b.isString()) {
        if (caseSensitive) return a.asString().compare(b.asString());
        return lowerCased(a.asString()).compare(lowerCased(b.asString()));
    }
    if (a.isArray() && b.isArray()) {
        const auto& x = a.asArray();
        const auto& y = b.asArray();
        for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
            int order = compareValues(interpreter, x[i], y[i], caseSensitive);
            if (order != 0) return order;
        }
        return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
    }
    interpreter.fail(std::string("cannot compare ") + a.typeName() + " with " + b.typeName());
}

void sortValues(Interpreter& interpreter, Array& items, const Value& attribute, bool reverse, bool caseSensitive) {
    interpreter.countIterations(static_cast<std::int64_t>(items.size()));
    auto key = [&](const Value& item) { return attribute.isString() ? attributePath(item, attribute.asString()) : item; };
    std::stable_sort(items.begin(), items.end(), [&](const Value& a, const Value& b) {
        int order = compareValues(interpreter, key(a), key(b), caseSensitive);
        return reverse ? order > 0 : order < 0;
    });
}

std::int64_t integerArgument(Interpreter& interpreter, const CallArguments& arguments, std::size_t index,
                             std::string_view name, std::int64_t fallback) {
    const Value* given = arguments.get(index, name);
    if (given == nullptr || given->isNone() || given->isUndefined()) return fallback;
    if (!given->isInt()) interpreter.fail("argument '" + std::string(name) + "' must be an integer");
    return given->asInt();
}

// Arguments after the first `skip` positional ones, for filters that forward to another filter or test.
CallArguments forwarded(const CallArguments& arguments, std::size_t skip) {
    CallArguments rest;
    for (std::size_t i = skip; i < arguments.positional.size(); ++i) rest.positional.push_back(arguments.positional[i]);
    rest.named = arguments.named;
    return rest;
}

Value selectFilter(Interpreter& interpreter, const Value& input, CallArguments& arguments, bool byAttribute, bool keep) {
    Array out;
    Array items = toList(interpreter, input);
    std::size_t skip = byAttribute ? 2 : 1;
    for (const auto& item : items) {
        interpreter.countIterations();
        Value subject = item;
        if (byAttribute) subject = attributePath(item, textArgument(interpreter, arguments, 0, "attribute", "selectattr"));
        bool passed;
        std::size_t testIndex = byAttribute ? 1 : 0;
        if (arguments.positional.size() > testIndex) {
            CallArguments rest = forwarded(arguments, skip);
            if (!arguments.positional[testIndex].isString()) interpreter.fail("select needs a test name");
            passed = applyTest(interpreter, arguments.positional[testIndex].asString(), subject, rest);
        } else {
            passed = subject.truthy();
        }
        if (passed == keep) out.push_back(item);
    }
    return out;
}

std::string indented(const std::string& text, const std::string& prefix, bool first, bool blank) {
    std::string out;
    std::size_t start = 0;
    bool isFirst = true;
    while (start <= text.size()) {
        std::size_t newline = text.find('\n', start);
        std::string line = text.substr(start, newline == std::string::npos ? std::string::npos : newline - start);
        bool indent = isFirst ? first : (blank || !line.empty());
        if (indent && !(isFirst && line.empty() && !blank && newline == std::string::npos)) out += prefix;
        out += line;
        if (newline == std::string::npos) break;
        out += '\n';
        start = newline + 1;
        isFirst = false;
    }
    return out;
}

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::optional<std::int64_t> parseInteger(const std::string& text) {
    std::string trimmed = stripped(text, Value(), true, true);
    std::erase(trimmed, '_');
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    if (ec != std::errc() || end != trimmed.data() + trimmed.size()) return std::nullopt;
    return value;
}

std::optional<double> parseFloat(const std::string& text) {
    std::string trimmed = stripped(text, Value(), true, true);
    double value = 0;
    auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    if (ec != std::errc() || end != trimmed.data() + trimmed.size()) return std::nullopt;
    return value;
}

}  // namespace

Value applyFilter(Interpreter& interpreter, const std::string& name, const Value& input, CallArguments& arguments) {
    static const Value none = Value(None{});
    if (name == "trim") return stripped(requireText(interpreter, input, "trim"), argument(arguments, 0, "chars", none), true, true);
    if (name == "upper") return upperCased(requireText(interpreter, input, "upper"));
    if (name == "lower") return lowerCased(requireText(interpreter, input, "lower"));
    if (name == "title") return titleCased(requireText(interpreter, input, "title"));
    if (name == "capitalize") return capitalized(requireText(interpreter, input, "capitalize"));
    if (name == "safe" || name == "string") return input.isString() ? input : Value(input.toText());
    if (name == "escape" || name == "e") return escaped(input.toText());
    if (name == "length" || name == "count") {
        if (input.isString()) return static_cast<std::int64_t>(codePointCount(input.asString()));
        if (input.isArray()) return static_cast<std::int64_t>(input.asArray().size());
        if (input.isObject()) return static_cast<std::int64_t>(input.asObject().entries.size());
        if (input.isUndefined()) return 0;
        interpreter.fail(std::string("a value of type ") + input.typeName() + " has no length");
    }
    if (name == "first" || name == "last") {
        Array items = toList(interpreter, input);
        if (items.empty()) return Value();
        return name == "first" ? items.front() : items.back();
    }
    if (name == "default" || name == "d") {
        bool boolean = argument(arguments, 1, "boolean", Value(false)).truthy();
        bool useDefault = input.isUndefined() || (boolean && !input.truthy());
        return useDefault ? argument(arguments, 0, "default_value", Value(std::string())) : input;
    }
    if (name == "join") {
        const Value& separator = argument(arguments, 0, "d", Value(std::string()));
        const Value& attribute = argument(arguments, 1, "attribute", none);
        std::string out;
        bool first = true;
        for (const auto& item : toList(interpreter, input)) {
            if (!first) out += separator.toText();
            first = false;
            out += (attribute.isString() ? attributePath(item, attribute.asString()) : item).toText();
            interpreter.checkSize(out.size());
        }
        return out;
    }
    if (name == "tojson") {
        const Value& indent = argument(arguments, 0, "indent", none);
        std::string text = toJSONText(input, indent.isInt() ? static_cast<int>(std::clamp<std::int64_t>(indent.asInt(), 0, 64)) : -1);
        interpreter.checkSize(text.size());
        return text;
    }
    if (name == "int") {
        std::int64_t fallback = integerArgument(interpreter, arguments, 0, "default", 0);
        if (input.isInt()) return input;
        if (input.isBool()) return static_cast<std::int64_t>(input.asBool());
        if (input.isFloat()) {
            double value = std::trunc(input.asNumber());
            return std::isfinite(value) && std::fabs(value) < 9.2e18 ? Value(static_cast<std::int64_t>(value)) : Value(fallback);
        }
        if (input.isString()) {
            if (auto value = parseInteger(input.asString())) return *value;
            if (auto value = parseFloat(input.asString()); value && std::fabs(*value) < 9.2e18) return static_cast<std::int64_t>(*value);
        }
        return fallback;
    }
    if (name == "float") {
        double fallback = argument(arguments, 0, "default", Value(0.0)).isNumber() ? argument(arguments, 0, "default", Value(0.0)).asNumber() : 0.0;
        if (input.isNumber()) return input.asNumber();
        if (input.isBool()) return input.asBool() ? 1.0 : 0.0;
        if (input.isString()) {
            if (auto value = parseFloat(input.asString())) return *value;
        }
        return fallback;
    }
    if (name == "abs") {
        if (input.isInt()) {
            if (input.asInt() == INT64_MIN) interpreter.fail("integer overflow");
            return input.asInt() < 0 ? -input.asInt() : input.asInt();
        }
        if (input.isFloat()) return std::fabs(input.asNumber());
        interpreter.fail("abs needs a number");
    }
    if (name == "round") {
        if (!input.isNumber()) interpreter.fail("round needs a number");
        std::int64_t precision = std::clamp<std::int64_t>(integerArgument(interpreter, arguments, 0, "precision", 0), 0, 15);
        std::string method = argument(arguments, 1, "method", Value("common")).toText();
        double scale = std::pow(10.0, static_cast<double>(precision));
        double value = input.asNumber() * scale;
        if (method == "ceil") value = std::ceil(value);
        else if (method == "floor") value = std::floor(value);
        else if (method == "common") value = std::round(value);
        else interpreter.fail("round method must be common, ceil or floor");
        return value / scale;
    }
    if (name == "list") return toList(interpreter, input);
    if (name == "items") {
        if (input.isUndefined()) return Array{};
        if (!input.isObject()) interpreter.fail("items needs a dict");
        return itemPairs(input);
    }
    if (name == "dictsort") {
        if (!input.isObject()) interpreter.fail("dictsort needs a dict");
        Array items = itemPairs(input);
        bool caseSensitive = argument(arguments, 0, "case_sensitive", Value(false)).truthy();
        std::string by = argument(arguments, 1, "by", Value("key")).toText();
        bool reverse = argument(arguments, 2, "reverse", Value(false)).truthy();
        sortValues(interpreter, items, Value(by == "value" ? "1" : "0"), reverse, caseSensitive);
        return items;
    }
    if (name == "reverse") {
        if (input.isString()) {
            auto points = codePoints(input.asString());
            std::string out;
            for (auto point = points.rbegin(); point != points.rend(); ++point) out += *point;
            return out;
        }
        Array items = toList(interpreter, input);
        std::reverse(items.begin(), items.end());
        return items;
    }
    if (name == "sort") {
        Array items = toList(interpreter, input);
        sortValues(interpreter, items, argument(arguments, 2, "attribute", none),
                   argument(arguments, 0, "reverse", Value(false)).truthy(),
                   argument(arguments, 1, "case_sensitive", Value(false)).truthy());
        return items;
    }
    if (name == "unique") {
        Array out;
        for (const auto& item : toList(interpreter, input)) {
            interpreter.countIterations(static_cast<std::int64_t>(out.size()) + 1);
            if (std::find(out.begin(), out.end(), item) == out.end()) out.push_back(item);
        }
        return out;
    }
    if (name == "map") {
        Array out;
        const Value* attribute = arguments.get(SIZE_MAX, "attribute");
        for (const auto& item : toList(interpreter, input)) {
            interpreter.countIterations();
            if (attribute != nullptr) {
                Value value = attribute->isString() ? attributePath(item, attribute->asString()) : Value();
                if (value.isUndefined()) value = argument(arguments, SIZE_MAX, "default", Value());
                out.push_back(value);
                continue;
            }
            if (arguments.positional.empty() || !arguments.positional[0].isString()) interpreter.fail("map needs a filter name or an attribute");
            CallArguments rest = forwarded(arguments, 1);
            out.push_back(applyFilter(interpreter, arguments.positional[0].asString(), item, rest));
        }
        return out;
    }
    if (name == "select") return selectFilter(interpreter, input, arguments, false, true);
    if (name == "reject") return selectFilter(interpreter, input, arguments, false, false);
    if (name == "selectattr") return selectFilter(interpreter, input, arguments, true, true);
    if (name == "rejectattr") return selectFilter(interpreter, input, arguments, true, false);
    if (name == "replace") {
        return replaced(interpreter, requireText(interpreter, input, "replace"), textArgument(interpreter, arguments, 0, "old", "replace"),
                        textArgument(interpreter, arguments, 1, "new", "replace"), integerArgument(interpreter, arguments, 2, "count", -1));
    }
    if (name == "indent") {
        const Value& width = argument(arguments, 0, "width", Value(4));
        std::string prefix = width.isString() ? width.asString() : std::string(static_cast<std::size_t>(std::clamp<std::int64_t>(width.isInt() ? width.asInt() : 4, 0, 256)), ' ');
        return indented(input.toText(), prefix, argument(arguments, 1, "first", Value(false)).truthy(),
                        argument(arguments, 2, "blank", Value(false)).truthy());
    }
    if (name == "sum") {
        const Value& attribute = argument(arguments, 0, "attribute", none);
        Value total = argument(arguments, 1, "start", Value(0));
        for (const auto& item : toList(interpreter, input)) {
            Value value = attribute.isString() ? attributePath(item, attribute.asString()) : item;
            if (!value.isNumber() || !total.isNumber()) interpreter.fail("sum needs numbers");
            if (value.isInt() && total.isInt()) {
                std::int64_t result = 0;
                if (__builtin_add_overflow(total.asInt(), value.asInt(), &result)) interpreter.fail("integer overflow");
                total = result;
            } else {
                total = total.asNumber() + value.asNumber();
            }
        }
        return total;
    }
    if (name == "min" || name == "max") {
        Array items = toList(interpreter, input);
        if (items.empty()) return Value();
        bool caseSensitive = argument(arguments, 0, "case_sensitive", Value(false)).truthy();
        const Value& attribute = argument(arguments, 1, "attribute", none);
        sortValues(interpreter, items, attribute, false, caseSensitive);
        return name == "min" ? items.front() : items.back();
    }
    if (name == "wordcount") {
        return static_cast<std::int64_t>(splitText(interpreter, input.toText(), none, -1).size());
    }
    interpreter.fail("unknown filter '" + name + "'");
}

bool applyTest(Interpreter& interpreter, const std::string& name, const Value& input, CallArguments& arguments) {
    auto other = [&]() -> const Value& {
        const Value* given = arguments.get(0, "value");
        if (given == nullptr) interpreter.fail("test '" + name + "' needs an argument");
        return *given;
    };
    if (name == "defined") return !input.isUndefined();
    if (name == "undefined") return input.isUndefined();
    if (name == "none") return input.isNone();
    if (name == "boolean") return input.isBool();
    if (name == "true") return input.isBool() && input.asBool();
    if (name == "false") return input.isBool() && !input.asBool();
    if (name == "integer") return input.isInt();
    if (name == "float") return input.isFloat();
    if (name == "number") return input.isNumber();
    if (name == "string") return input.isString();
    if (name == "mapping") return input.isObject();
    if (name == "iterable") return input.isArray() || input.isObject() || input.isString();
    if (name == "sequence") return input.isArray() || input.isObject() || input.isString();
    if (name == "callable") return input.isCallable();
    if (name == "odd" || name == "even") {
        if (!input.isInt()) interpreter.fail("test '" + name + "' needs an integer");
        return (input.asInt() % 2 != 0) == (name == "odd");
    }
    if (name == "divisibleby") {
        const Value& divisor = other();
        if (!input.isInt() || !divisor.isInt() || divisor.asInt() == 0) interpreter.fail("divisibleby needs non-zero integers");
        return divisor.asInt() == -1 || input.asInt() % divisor.asInt() == 0;
    }
    if (name == "eq" || name == "equalto" || name == "==") return input == other();
    if (name == "ne" || name == "!=") return !(input == other());
    if (name == "sameas") {
        const Value& value = other();
        if (input.isArray() && value.isArray()) return &input.asArray() == &value.asArray();
        if (input.isObject() && value.isObject()) return &input.asObject() == &value.asObject();
        return input.typeName() == std::string(value.typeName()) && input == value;
    }
    if (name == "lt" || name == "lessthan" || name == "<" || name == "le" || name == "<=" || name == "gt" ||
        name == "greaterthan" || name == ">" || name == "ge" || name == ">=") {
        const Value& value = other();
        int order = compareValues(interpreter, input, value, true);
        if (name == "lt" || name == "lessthan" || name == "<") return order < 0;
        if (name == "le" || name == "<=") return order <= 0;
        if (name == "gt" || name == "greaterthan" || name == ">") return order > 0;
        return order >= 0;
    }
    if (name == "in") {
        const Value& container = other();
        if (container.isString()) return input.isString() && container.asString().find(input.asString()) != std::string::npos;
        if (container.isArray()) return std::find(container.asArray().begin(), container.asArray().end(), input) != container.asArray().end();
        if (container.isObject()) return input.isString() && container.asObject().find(input.asString()) != nullptr;
        return false;
    }
    if (name == "lower") return input.isString() && lowerCased(input.asString()) == input.asString();
    if (name == "upper") return input.isString() && upperCased(input.asString()) == input.asString();
    interpreter.fail("unknown test '" + name + "'");
}

Value boundMethod(const Value& object, const std::string& name) {
    static const Value none = Value(None{});
    if (object.isString()) {
        const std::string text = object.asString();
        auto method = [text](auto body) { return Value(Function(body)); };
        if (name == "strip" || name == "lstrip" || name == "rstrip") {
            bool left = name != "rstrip", right = name != "lstrip";
            return method([text, left, right](Interpreter&, CallArguments& arguments) -> Value {
                return stripped(text, argument(arguments, 0, "chars", none), left, right);
            });
        }
        if (name == "upper") return method([text](Interpreter&, CallArguments&) -> Value { return upperCased(text); });
        if (name == "lower") return method([text](Interpreter&, CallArguments&) -> Value { return lowerCased(text); });
        if (name == "title") return method([text](Interpreter&, CallArguments&) -> Value { return titleCased(text); });
        if (name == "capitalize") return method([text](Interpreter&, CallArguments&) -> Value { return capitalized(text); });
        if (name == "split") {
            return method([text](Interpreter& interpreter, CallArguments& arguments) -> Value {
                return splitText(interpreter, text, argument(arguments, 0, "sep", none),
                                 integerArgument(interpreter, arguments, 1, "maxsplit", -1));
            });
        }
        if (name == "startswith" || name == "endswith") {
            bool atStart = name == "startswith";
            return method([text, atStart](Interpreter& interpreter, CallArguments& arguments) -> Value {
                const Value* affix = arguments.get(0, "prefix");
                if (affix == nullptr) interpreter.fail("startswith and endswith need an argument");
                return startsOrEnds(interpreter, text, *affix, atStart);
            });
        }
        if (name == "replace") {
            return method([text](Interpreter& interpreter, CallArguments& arguments) -> Value {
                return replaced(interpreter, text, textArgument(interpreter, arguments, 0, "old", "replace"),
                                textArgument(interpreter, arguments, 1, "new", "replace"),
                                integerArgument(interpreter, arguments, 2, "count", -1));
            });
        }
        if (name == "find" || name == "count") {
            bool isFind = name == "find";
            return method([text, isFind](Interpreter& interpreter, CallArguments& arguments) -> Value {
                const std::string& needle = textArgument(interpreter, arguments, 0, "sub", isFind ? "find" : "count");
                if (isFind) {
                    std::size_t found = text.find(needle);
                    return found == std::string::npos ? std::int64_t{-1} : static_cast<std::int64_t>(codePointCount(text.substr(0, found)));
                }
                if (needle.empty()) return static_cast<std::int64_t>(codePointCount(text) + 1);
                std::int64_t count = 0;
                for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
                return count;
            });
        }
        if (name == "join") {
            return method([text](Interpreter& interpreter, CallArguments& arguments) -> Value {
                const Value* items = arguments.get(0, "iterable");
                if (items == nullptr) interpreter.fail("join needs a list");
                std::string out;
                bool first = true;
                for (const auto& item : toList(interpreter, *items)) {
                    if (!item.isString()) interpreter.fail("join needs a list of texts");
                    if (!first) out += text;
                    first = false;
                    out += item.asString();
                    interpreter.checkSize(out.size());
                }
                return out;
            });
        }
        if (name == "isdigit" || name == "isalpha" || name == "isspace") {
            return method([text, name](Interpreter&, CallArguments&) -> Value {
                if (text.empty()) return false;
                for (const auto& point : codePoints(text)) {
                    bool ok = name == "isspace" ? isPythonWhitespace(point)
                            : name == "isdigit" ? point.size() == 1 && std::isdigit(static_cast<unsigned char>(point[0]))
                                                : lowerCased(point) != upperCased(point);
                    if (!ok) return false;
                }
                return true;
            });
        }
        return Value();
    }
    if (object.isObject()) {
        const Value self = object;
        if (name == "get") {
            return Value(Function([self](Interpreter& interpreter, CallArguments& arguments) -> Value {
                const Value* key = arguments.get(0, "key");
                if (key == nullptr) interpreter.fail("get needs a key");
                const Value* found = key->isString() ? self.asObject().find(key->asString()) : nullptr;
                if (found != nullptr) return *found;
                return argument(arguments, 1, "default", none);
            }));
        }
        if (name == "items") return Value(Function([self](Interpreter&, CallArguments&) -> Value { return itemPairs(self); }));
        if (name == "keys" || name == "values") {
            bool keys = name == "keys";
            return Value(Function([self, keys](Interpreter&, CallArguments&) -> Value {
                Array out;
                for (const auto& [key, value] : self.asObject().entries) out.push_back(keys ? Value(key) : value);
                return out;
            }));
        }
    }
    return Value();
}

void addGlobals(Object& globals) {
    globals.set("namespace", Function([](Interpreter& interpreter, CallArguments& arguments) -> Value {
        Object space;
        space.isNamespace = true;
        for (const auto& value : arguments.positional) {
            if (!value.isObject()) interpreter.fail("namespace takes a dict or named values");
            for (const auto& [key, item] : value.asObject().entries) space.set(key, item);
        }
        for (const auto& [key, item] : arguments.named) space.set(key, item);
        return space;
    }));
    globals.set("dict", Function([](Interpreter&, CallArguments& arguments) -> Value {
        Object object;
        for (const auto& [key, item] : arguments.named) object.set(key, item);
        return object;
    }));
    globals.set("range", Function([](Interpreter& interpreter, CallArguments& arguments) -> Value {
        std::vector<std::int64_t> bounds;
        for (const auto& value : arguments.positional) {
            if (!value.isInt()) interpreter.fail("range needs integers");
            bounds.push_back(value.asInt());
        }
        if (bounds.empty() || bounds.size() > 3) interpreter.fail("range takes one to three integers");
        std::int64_t start = bounds.size() == 1 ? 0 : bounds[0];
        std::int64_t stop = bounds.size() == 1 ? bounds[0] : bounds[1];
        std::int64_t step = bounds.size() == 3 ? bounds[2] : 1;
        if (step == 0) interpreter.fail("range step cannot be zero");
        Array items;
        for (std::int64_t i = start; step > 0 ? i < stop : i > stop;) {
            interpreter.countIterations();
            items.emplace_back(i);
            if (__builtin_add_overflow(i, step, &i)) break;
        }
        return items;
    }));
    globals.set("raise_exception", Function([](Interpreter&, CallArguments& arguments) -> Value {
        std::string message = arguments.positional.empty() ? std::string("the template raised an exception")
                                                           : arguments.positional[0].toText();
        throw TemplateError(message);
    }));
    globals.set("strftime_now", Function([](Interpreter& interpreter, CallArguments& arguments) -> Value {
        const Value* format = arguments.get(0, "format");
        if (format == nullptr || !format->isString()) interpreter.fail("strftime_now needs a format text");
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char buffer[256];
        std::size_t length = std::strftime(buffer, sizeof buffer, format->asString().c_str(), &local);
        return std::string(buffer, length);
    }));
}

}  // namespace jinja
