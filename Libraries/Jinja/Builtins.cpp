/*
 * Runs template filters and tests by name. applyFilter and applyTest compare the name with one
 * branch after another, and the matching branch reads its arguments, then returns a result or
 * fails through the interpreter. The two meet in selectFilter, which calls applyTest for each
 * item, while map calls applyFilter again for each item. Loops over template data report their
 * work with countIterations and growing text with checkSize, so the interpreter can stop a
 * template that goes too far. List filters work on the copy that toList returns, leaving the input
 * list in its order.
 */
#include "Libraries/Jinja/Builtins.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Libraries/Jinja/BuiltinSupport.hpp"
#include "Libraries/Jinja/Interpreter.hpp"
#include "Libraries/Jinja/TextFunctions.hpp"
#include "Libraries/Jinja/Unicode.hpp"

namespace jinja {

namespace {

// Sorts in place, so callers pass a list of their own. The key is computed again for each
// comparison, and two keys that compareValues cannot order end the sort with a failure.
void sortValues(Interpreter& interpreter, Array& items, const Value& attribute, bool reverse, bool caseSensitive) {
    interpreter.countIterations(static_cast<std::int64_t>(items.size()));
    auto key = [&](const Value& item) { return attribute.isString() ? attributePath(item, attribute.asString()) : item; };
    std::stable_sort(items.begin(), items.end(), [&](const Value& a, const Value& b) {
        int order = compareValues(interpreter, key(a), key(b), caseSensitive);
        // Reversing swaps the comparison instead of turning the sorted list around, so items with
        // equal keys keep their input order in both directions.
        return reverse ? order > 0 : order < 0;
    });
}

// Arguments after the first `skip` positional ones, for filters that forward to another filter or test.
CallArguments forwarded(const CallArguments& arguments, std::size_t skip) {
    CallArguments rest;
    for (std::size_t i = skip; i < arguments.positional.size(); ++i) rest.positional.push_back(arguments.positional[i]);
    rest.named = arguments.named;
    return rest;
}

// select, reject, selectattr and rejectattr. As in Jinja, a false value (none, 0, an empty one) gives
// nothing before any argument is read.
Value selectFilter(Interpreter& interpreter, const Value& input, CallArguments& arguments, bool byAttribute, bool keep) {
    Array out;
    if (!input.truthy()) return out;
    Array items = toList(interpreter, input);
    // The leading positions hold the attribute (for the attribute forms) and the test name. For
    // selectattr("role", "equalto", "user") skip is 2, so the test receives "user" as its argument
    // 0, where applyTest looks for it.
    std::size_t skip = byAttribute ? 2 : 1;
    for (const auto& item : items) {
        interpreter.countIterations();
        Value subject = item;
        if (byAttribute) subject = attributePath(item, textArgument(interpreter, arguments, 0, "attribute", "selectattr"));
        bool passed;
        std::size_t testIndex = byAttribute ? 1 : 0;
        if (arguments.positional.size() > testIndex) {
            // A new argument list is built for each item because applyTest takes it by non-const
            // reference; a change to the list itself cannot reach the next item.
            CallArguments rest = forwarded(arguments, skip);
            if (!arguments.positional[testIndex].isString()) interpreter.fail("select needs a test name");
            passed = applyTest(interpreter, arguments.positional[testIndex].asString(), subject, rest);
        } else {
            // Without a test name the item, or its attribute, is judged by its own truth value.
            passed = subject.truthy();
        }
        // The original item is kept, not the attribute that was tested. Reject forms pass keep as
        // false, so they collect the items whose test failed.
        if (passed == keep) out.push_back(item);
    }
    return out;
}

}  // namespace

// A name may have aliases, but each branch ends in a return or a failure, so control reaches the
// last line only for an unknown name. A new filter must keep to that, and is reachable through map
// as well.
Value applyFilter(Interpreter& interpreter, const std::string& name, const Value& input, CallArguments& arguments) {
    static const Value none = Value(None{});
    // Text filters take any value as its str(), as Jinja's do.
    if (name == "trim") return stripped(interpreter.textOf(input), argumentOr(arguments, 0, "chars", none), true, true);
    if (name == "upper") return upperCased(interpreter.textOf(input));
    if (name == "lower") return lowerCased(interpreter.textOf(input));
    if (name == "title") return titleCased(interpreter.textOf(input));
    if (name == "capitalize") return capitalized(interpreter.textOf(input));
    if (name == "format") return percentFormatted(interpreter, interpreter.textOf(input), arguments);
    if (name == "safe" || name == "string") return input.isString() ? input : Value(interpreter.textOf(input));
    if (name == "escape" || name == "e") return escaped(interpreter, interpreter.textOf(input));
    if (name == "length" || name == "count") {
        // Text is measured in code points, not bytes: "é" counts as 1 although it takes two bytes
        // in UTF-8.
        if (input.isString()) return static_cast<std::int64_t>(codePointCount(input.asString()));
        if (input.isArray()) return static_cast<std::int64_t>(input.asArray().size());
        if (input.isObject()) return static_cast<std::int64_t>(input.asObject().entries.size());
        if (input.isUndefined()) return 0;
        interpreter.fail(std::string("a value of type ") + input.typeName() + " has no length");
    }
    if (name == "first" || name == "last") {
        Array items = toList(interpreter, input);
        // An empty input is no error: the result is a default Value.
        if (items.empty()) return Value();
        return name == "first" ? items.front() : items.back();
    }
    if (name == "default" || name == "d") {
        bool boolean = argumentOr(arguments, 1, "boolean", Value(false)).truthy();
        // Normally only an undefined input is replaced, so none, 0 and "" pass through. With the
        // boolean argument true, any false value is replaced too: 0|default(5) stays 0, but
        // 0|default(5, true) gives 5.
        bool useDefault = input.isUndefined() || (boolean && !input.truthy());
        return useDefault ? argumentOr(arguments, 0, "default_value", Value(std::string())) : input;
    }
    if (name == "join") {
        // argumentOr returns by value. Binding the result to a const reference keeps that
        // temporary alive to the end of the block.
        const Value& separator = argumentOr(arguments, 0, "d", Value(std::string()));
        const Value& attribute = argumentOr(arguments, 1, "attribute", none);
        std::string out;
        bool first = true;
        for (const auto& item : toList(interpreter, input)) {
            if (!first) out += interpreter.textOf(separator);
            first = false;
            out += interpreter.textOf(attribute.isString() ? attributePath(item, attribute.asString()) : item);
            // Checked after each item, so a long join stops soon after it passes the limit and not
            // only once the whole text has been built.
            interpreter.checkSize(out.size());
        }
        return out;
    }
    if (name == "tojson") {
        // The chat-template tojson: json.dumps(value, ensure_ascii, indent, separators, sort_keys),
        // non-ASCII text kept unless asked.
        JSONTextOptions options;
        options.ensureASCII = argumentOr(arguments, 0, "ensure_ascii", Value(false)).truthy();
        const Value indent = argumentOr(arguments, 1, "indent", none);
        // The clamp also keeps a negative number from becoming a huge unsigned length: -1 gives an
        // empty indent and 1000 gives 64 spaces. A text is used as the indent as it stands.
        if (indent.isInt()) options.indent = std::string(static_cast<std::size_t>(std::clamp<std::int64_t>(indent.asInt(), 0, 64)), ' ');
        else if (indent.isString()) options.indent = indent.asString();
        else if (!indent.isNone()) interpreter.fail("tojson indent must be an integer or a text");
        const Value separators = argumentOr(arguments, 2, "separators", none);
        if (!separators.isNone()) {
            if (!separators.isArray() || separators.asArray().size() != 2 || !separators.asArray()[0].isString() ||
                !separators.asArray()[1].isString()) {
                interpreter.fail("tojson separators must be two texts");
            }
            options.itemSeparator = separators.asArray()[0].asString();
            options.keySeparator = separators.asArray()[1].asString();
        }
        options.sortKeys = argumentOr(arguments, 3, "sort_keys", Value(false)).truthy();
        // The limit is handed to the serializer, and the finished text is checked once more below.
        options.maximumBytes = interpreter.maximumOutputBytes();
        std::string text = toJSONText(input, options);
        interpreter.checkSize(text.size());
        return text;
    }
    if (name == "int") {
        // Read before the input is looked at, so a default that is not an integer fails even when
        // the input converts without it.
        std::int64_t fallback = integerArgument(interpreter, arguments, 0, "default", 0);
        if (input.isInt()) return input;
        if (input.isBool()) return static_cast<std::int64_t>(input.asBool());
        if (input.isFloat()) {
            double value = std::trunc(input.asNumber());
            // Truncation goes towards zero, so -3.7 gives -3. The bound lies just under 2^63,
            // about 9.22e18, because casting a double outside the integer range is undefined
            // behaviour. Infinity, NaN and larger values give the fallback.
            return std::isfinite(value) && std::fabs(value) < 9.2e18 ? Value(static_cast<std::int64_t>(value)) : Value(fallback);
        }
        if (input.isString()) {
            // The integer reading comes first because it keeps large values exact, where a double
            // would round them. Only if it fails is the text read as a float and cut off, so a
            // parsed 3.7 becomes 3. NaN fails the bound test as well and ends at the fallback.
            if (auto value = parseInteger(input.asString())) return *value;
            if (auto value = parseFloat(input.asString()); value && std::fabs(*value) < 9.2e18) return static_cast<std::int64_t>(*value);
        }
        return fallback;
    }
    if (name == "float") {
        // A default that is not a number is ignored and 0.0 is used, unlike the int filter, which
        // fails.
        double fallback = argumentOr(arguments, 0, "default", Value(0.0)).isNumber() ? argumentOr(arguments, 0, "default", Value(0.0)).asNumber() : 0.0;
        if (input.isNumber()) return input.asNumber();
        if (input.isBool()) return input.asBool() ? 1.0 : 0.0;
        if (input.isString()) {
            if (auto value = parseFloat(input.asString())) return *value;
        }
        return fallback;
    }
    if (name == "abs") {
        if (input.isInt()) {
            // The lowest integer has no positive counterpart in 64 bits, so negating it would
            // overflow.
            if (input.asInt() == INT64_MIN) interpreter.fail("integer overflow");
            return input.asInt() < 0 ? -input.asInt() : input.asInt();
        }
        if (input.isFloat()) return std::fabs(input.asNumber());
        interpreter.fail("abs needs a number");
    }
    if (name == "round") {
        if (!input.isNumber()) interpreter.fail("round needs a number");
        // Negative precisions act as 0 and those above 15 as 15, which also bounds the length of
        // the printed number below.
        std::int64_t precision = std::clamp<std::int64_t>(integerArgument(interpreter, arguments, 0, "precision", 0), 0, 15);
        std::string method = argumentOr(arguments, 1, "method", Value("common")).toText();
        if (method == "common") {
            // Python's round(int, n) keeps the int.
            if (input.isInt()) return input;
            // Python's round(): the correctly rounded decimal, ties to even, which printf also gives.
            char buffer[400];
            // The largest double has 309 digits before the point; with a sign, the point and 15
            // decimals that makes 326 characters, so 400 is enough. The value 2.5 at precision 0
            // prints as "2" and is read back as 2.0.
            std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(precision), input.asNumber());
            return std::strtod(buffer, nullptr);
        }
        // The other methods shift the wanted digits in front of the point, round, and shift back:
        // ceil of 1.21 at precision 1 takes 12.1 to 13 and returns 1.3. An integer input comes
        // back as a float here.
        double scale = std::pow(10.0, static_cast<double>(precision));
        if (method == "ceil") return std::ceil(input.asNumber() * scale) / scale;
        if (method == "floor") return std::floor(input.asNumber() * scale) / scale;
        interpreter.fail("round method must be common, ceil or floor");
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
        bool caseSensitive = argumentOr(arguments, 0, "case_sensitive", Value(false)).truthy();
        std::string by = argumentOr(arguments, 1, "by", Value("key")).toText();
        bool reverse = argumentOr(arguments, 2, "reverse", Value(false)).truthy();
        // Each item is a (key, value) pair, so the attribute path "0" selects the key and "1" the
        // value. Anything other than "value" in the by argument sorts by key.
        sortValues(interpreter, items, Value(by == "value" ? "1" : "0"), reverse, caseSensitive);
        return items;
    }
    if (name == "reverse") {
        if (input.isString()) {
            // Reversing whole code points keeps multi-byte characters intact, which reversing
            // bytes would break.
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
        sortValues(interpreter, items, argumentOr(arguments, 2, "attribute", none),
                   argumentOr(arguments, 0, "reverse", Value(false)).truthy(),
                   argumentOr(arguments, 1, "case_sensitive", Value(false)).truthy());
        return items;
    }
    if (name == "unique") {
        bool caseSensitive = argumentOr(arguments, 0, "case_sensitive", Value(false)).truthy();
        const Value attribute = argumentOr(arguments, 1, "attribute", none);
        // Only the comparison key is lowercased. From "A", "a", "b" the result is "A", "b": the
        // first spelling is kept unchanged.
        auto key = [&](const Value& item) {
            Value value = attribute.isString() ? attributePath(item, attribute.asString()) : item;
            return !caseSensitive && value.isString() ? Value(lowerCased(value.asString())) : value;
        };
        Array out, seen;
        for (const auto& item : toList(interpreter, input)) {
            // Each item is searched for among all keys seen so far, so the charge grows with that
            // list. Three distinct items cost 1 + 2 + 3 = 6 iterations, which makes the quadratic
            // work visible to the bound.
            interpreter.countIterations(static_cast<std::int64_t>(seen.size()) + 1);
            Value itemKey = key(item);
            if (std::find(seen.begin(), seen.end(), itemKey) != seen.end()) continue;
            seen.push_back(std::move(itemKey));
            out.push_back(item);
        }
        return out;
    }
    if (name == "map") {
        Array out;
        // A false value gives nothing, as for select.
        if (!input.truthy()) return out;
        // No positional list reaches index SIZE_MAX, so the attribute can be given by name only.
        // Position 0 belongs to the filter name.
        const Value* attribute = arguments.get(SIZE_MAX, "attribute");
        for (const auto& item : toList(interpreter, input)) {
            interpreter.countIterations();
            if (attribute != nullptr) {
                Value value = attribute->isString() ? attributePath(item, attribute->asString()) : Value();
                // The default steps in only for an undefined result; an attribute that holds none
                // stays none.
                if (value.isUndefined()) value = argumentOr(arguments, SIZE_MAX, "default", Value());
                out.push_back(value);
                continue;
            }
            if (arguments.positional.empty() || !arguments.positional[0].isString()) interpreter.fail("map needs a filter name or an attribute");
            // The filter name is dropped and the rest moves forward: map("default", "x") calls the
            // default filter with "x" as argument 0.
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
        return replaced(interpreter, interpreter.textOf(input), interpreter.textOf(requiredArgument(interpreter, arguments, 0, "old", "replace")),
                        interpreter.textOf(requiredArgument(interpreter, arguments, 1, "new", "replace")),
                        integerArgument(interpreter, arguments, 2, "count", -1));
    }
    if (name == "indent") {
        const Value& width = argumentOr(arguments, 0, "width", Value(4));
        // A text width is itself the prefix. A number becomes 0 to 256 spaces, and any other type
        // falls back to 4.
        std::string prefix = width.isString() ? width.asString() : std::string(static_cast<std::size_t>(std::clamp<std::int64_t>(width.isInt() ? width.asInt() : 4, 0, 256)), ' ');
        return indented(interpreter, interpreter.textOf(input), prefix, argumentOr(arguments, 1, "first", Value(false)).truthy(),
                        argumentOr(arguments, 2, "blank", Value(false)).truthy());
    }
    if (name == "sum") {
        const Value& attribute = argumentOr(arguments, 0, "attribute", none);
        Value total = argumentOr(arguments, 1, "start", Value(0));
        for (const auto& item : toList(interpreter, input)) {
            Value value = attribute.isString() ? attributePath(item, attribute.asString()) : item;
            if (!value.isNumber() || !total.isNumber()) interpreter.fail("sum needs numbers");
            // Integers are added exactly, with an overflow check. The first float turns the total
            // into a float for the rest of the sum: 1, 2, 0.5 goes 1, 3, 3.5. An empty input
            // returns the start value untouched.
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
        bool caseSensitive = argumentOr(arguments, 0, "case_sensitive", Value(false)).truthy();
        const Value& attribute = argumentOr(arguments, 1, "attribute", none);
        // The whole copy is sorted in ascending order to pick one end, so sort's comparison rules
        // and failures apply here too.
        sortValues(interpreter, items, attribute, false, caseSensitive);
        return name == "min" ? items.front() : items.back();
    }
    if (name == "wordcount") {
        return static_cast<std::int64_t>(splitText(interpreter, interpreter.textOf(input), none, -1).size());
    }
    interpreter.fail("unknown filter '" + name + "'");
}

bool applyTest(Interpreter& interpreter, const std::string& name, const Value& input, CallArguments& arguments) {
    // Called only by the tests that need an operand, so the others work without arguments. An
    // operand given as undefined is accepted; only a missing one fails.
    auto other = [&]() -> const Value& {
        const Value* given = arguments.get(0, "value");
        if (given == nullptr) interpreter.fail("test '" + name + "' needs an argument");
        return *given;
    };
    if (name == "defined") return !input.isUndefined();
    if (name == "undefined") return input.isUndefined();
    if (name == "none") return input.isNone();
    if (name == "boolean") return input.isBool();
    // Needs a real boolean: 1 does not pass, though it is truthy.
    if (name == "true") return input.isBool() && input.asBool();
    if (name == "false") return input.isBool() && !input.asBool();
    if (name == "integer") return input.isInt();
    if (name == "float") return input.isFloat();
    // Python's bool is a Number but not an int.
    if (name == "number") return input.isNumber() || input.isBool();
    if (name == "string") return input.isString();
    if (name == "mapping") return input.isObject();
    if (name == "iterable") return input.isArray() || input.isObject() || input.isString();
    if (name == "sequence") return input.isArray() || input.isObject() || input.isString();
    if (name == "callable") return input.isCallable();
    if (name == "odd" || name == "even") {
        if (!input.isInt()) interpreter.fail("test '" + name + "' needs an integer");
        // The remainder is compared with zero and not with 1 because it takes the sign of the
        // input: -3 % 2 is -1, yet -3 is odd.
        return (input.asInt() % 2 != 0) == (name == "odd");
    }
    if (name == "divisibleby") {
        const Value& divisor = other();
        if (!input.isInt() || !divisor.isInt() || divisor.asInt() == 0) interpreter.fail("divisibleby needs non-zero integers");
        // Every integer is divisible by -1. Answering that first avoids the lowest integer % -1,
        // which overflows.
        return divisor.asInt() == -1 || input.asInt() % divisor.asInt() == 0;
    }
    if (name == "eq" || name == "equalto" || name == "==") return input == other();
    if (name == "ne" || name == "!=") return !(input == other());
    if (name == "sameas") {
        const Value& value = other();
        // Lists and dicts are the same only if both values refer to one container, so two equal
        // lists built separately differ. Other values need the same type name and equality.
        if (input.isArray() && value.isArray()) return &input.asArray() == &value.asArray();
        if (input.isObject() && value.isObject()) return &input.asObject() == &value.asObject();
        return input.typeName() == std::string(value.typeName()) && input == value;
    }
    if (name == "lt" || name == "lessthan" || name == "<" || name == "le" || name == "<=" || name == "gt" ||
        name == "greaterthan" || name == ">" || name == "ge" || name == ">=") {
        const Value& value = other();
        // Text is compared with case here, while the sorting filters ignore case by default. Types
        // that cannot be ordered fail instead of giving false.
        int order = compareValues(interpreter, input, value, true);
        if (name == "lt" || name == "lessthan" || name == "<") return order < 0;
        if (name == "le" || name == "<=") return order <= 0;
        if (name == "gt" || name == "greaterthan" || name == ">") return order > 0;
        return order >= 0;
    }
    if (name == "in") {
        const Value& container = other();
        // For a text container this is a substring search, so "" is found in any text. An input
        // that is not text gives false for text and dict containers, not a failure.
        if (container.isString()) return input.isString() && container.asString().find(input.asString()) != std::string::npos;
        if (container.isArray()) return std::find(container.asArray().begin(), container.asArray().end(), input) != container.asArray().end();
        if (container.isObject()) return input.isString() && container.asObject().find(input.asString()) != nullptr;
        return false;
    }
    if (name == "lower") return input.isString() && lowerCased(input.asString()) == input.asString();
    if (name == "upper") return input.isString() && upperCased(input.asString()) == input.asString();
    interpreter.fail("unknown test '" + name + "'");
}

}  // namespace jinja
