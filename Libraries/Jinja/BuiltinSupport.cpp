/*
 * Reads call arguments and walks values on behalf of the filters, tests and globals. The argument
 * readers look a value up by position or name and differ in how they treat an absent, none or
 * undefined one. The walkers turn a value into a list, follow a dotted path or order two values.
 * No state is kept here: errors and iteration counts go through the interpreter passed in, and the
 * code after a failed check relies on fail not returning.
 */
#include "Libraries/Jinja/BuiltinSupport.hpp"

#include <algorithm>

#include "Libraries/Jinja/Interpreter.hpp"
#include "Libraries/Jinja/Unicode.hpp"

namespace jinja {

// Returns a copy, so the result does not depend on the arguments or the fallback staying alive. An
// explicit none is kept, not replaced, so callers that treat none as absent must test for it.
Value argumentOr(const CallArguments& arguments, std::size_t index, std::string_view name, const Value& fallback) {
    const Value* given = arguments.get(index, name);
    return given != nullptr && !given->isUndefined() ? *given : fallback;
}

// An argument given as undefined still counts as given. The result is a reference, so use it only
// while the arguments live.
const Value& requiredArgument(Interpreter& interpreter, const CallArguments& arguments, std::size_t index, std::string_view name,
                              std::string_view what) {
    const Value* given = arguments.get(index, name);
    if (given == nullptr) interpreter.fail(std::string(what) + " needs an argument '" + std::string(name) + "'");
    return *given;
}

const std::string& textArgument(Interpreter& interpreter, const CallArguments& arguments, std::size_t index, std::string_view name,
                                std::string_view what) {
    const Value& given = requiredArgument(interpreter, arguments, index, name, what);
    if (!given.isString()) interpreter.fail(std::string(what) + " needs a text argument '" + std::string(name) + "'");
    return given.asString();
}

std::int64_t integerArgument(Interpreter& interpreter, const CallArguments& arguments, std::size_t index, std::string_view name,
                             std::int64_t fallback) {
    const Value* given = arguments.get(index, name);
    if (given == nullptr || given->isNone() || given->isUndefined()) return fallback;
    if (!given->isInt()) interpreter.fail("argument '" + std::string(name) + "' must be an integer");
    return given->asInt();
}

Array toList(Interpreter& interpreter, const Value& value) {
    if (value.isArray()) return value.asArray();
    Array items;
    if (value.isString()) {
        // A value per character is many times the size of the text: counted before it is built.
        const std::size_t count = codePointCount(value.asString());
        interpreter.countIterations(static_cast<std::int64_t>(count));
        items.reserve(count);
        for (auto& point : codePoints(value.asString())) items.emplace_back(std::move(point));
    } else if (value.isObject()) {
        for (const auto& [key, item] : value.asObject().entries) items.emplace_back(key);
    } else if (!value.isUndefined()) {
        interpreter.fail(std::string("a value of type ") + value.typeName() + " is not iterable");
    }
    return items;
}

Array itemPairs(const Value& object) {
    Array items;
    for (const auto& [key, item] : object.asObject().entries) items.push_back(Value::tuple({Value(key), item}));
    return items;
}

// With "a.0", the first round looks up key "a" and sets start to 2, the second takes item 0 and
// ends the loop. A step that finds nothing leaves an undefined value, and any further part then
// returns early.
Value attributePath(const Value& value, const std::string& path) {
    Value current = value;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t dot = path.find('.', start);
        std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (current.isObject()) {
            const Value* found = current.asObject().find(part);
            // The found pointer leads into the object that current holds. The conditional makes
            // its own copy before the assignment replaces current, so the source is not destroyed
            // while it is being read.
            current = found != nullptr ? *found : Value();
        } else if (current.isArray() && !part.empty() && part.size() < 19 && std::all_of(part.begin(), part.end(), ::isdigit)) {
            // At most 18 digits get here, which always fit the integer type, so stoull cannot
            // throw out of range.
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
    if ((a.isNumber() || a.isBool()) && (b.isNumber() || b.isBool())) {
        auto number = [](const Value& v) { return v.isBool() ? (v.asBool() ? 1.0 : 0.0) : v.asNumber(); };
        double x = number(a), y = number(b);
        // Two integers are compared as integers because doubles lose precision above 2^53:
        // 9007199254740992 and 9007199254740993 would come out equal.
        if (a.isInt() && b.isInt()) return a.asInt() < b.asInt() ? -1 : a.asInt() > b.asInt() ? 1 : 0;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a.isString() && b.isString()) {
        if (caseSensitive) return a.asString().compare(b.asString());
        return lowerCased(a.asString()).compare(lowerCased(b.asString()));
    }
    if (a.isArray() && b.isArray()) {
        const auto& x = a.asArray();
        const auto& y = b.asArray();
        // The first unequal pair decides, and later items are not looked at: [1, "a"] sorts before
        // [2, 3] without comparing "a" with 3. If all shared positions are equal, the shorter list
        // comes first.
        for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
            int order = compareValues(interpreter, x[i], y[i], caseSensitive);
            if (order != 0) return order;
        }
        return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
    }
    interpreter.fail(std::string("cannot compare ") + a.typeName() + " with " + b.typeName());
}

}  // namespace jinja
