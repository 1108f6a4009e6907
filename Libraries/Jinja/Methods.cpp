/*
 * Looks up a method by name on a text or dict value and returns it as a callable value. The lookup
 * does no work on the text itself: it captures the object and a few flags in a lambda, and the
 * work happens when the interpreter later calls that lambda with its arguments. Longer text
 * operations are handed to shared helper functions, while short ones such as find, join and get
 * are written out here. Positions and lengths that templates see are counted in code points,
 * although the strings are searched as bytes.
 */
#include "Libraries/Jinja/Methods.hpp"

#include <algorithm>

#include "Libraries/Jinja/BuiltinSupport.hpp"
#include "Libraries/Jinja/Interpreter.hpp"
#include "Libraries/Jinja/TextFunctions.hpp"
#include "Libraries/Jinja/Unicode.hpp"

namespace jinja {

namespace {

// Takes one affix or an array of them; an empty array matches nothing. The search stops at the
// first match, so a value that is not text is reported only when no earlier affix matched.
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

}  // namespace

Value boundMethod(const Value& object, const std::string& name) {
    // Static, so the lambdas below can use it without capturing it, and it still exists when they
    // run after this function has returned.
    static const Value none = Value(None{});
    if (object.isString()) {
        // The lambdas capture this string by value, so a bound method keeps working after the
        // value it came from is gone.
        const std::string text = object.asString();
        auto method = [text](auto body) { return Value(Function(body)); };
        if (name == "strip" || name == "lstrip" || name == "rstrip") {
            // `strip` sets both flags, `lstrip` only left and `rstrip` only right.
            bool left = name != "rstrip", right = name != "lstrip";
            return method([text, left, right](Interpreter&, CallArguments& arguments) -> Value {
                return stripped(text, argumentOr(arguments, 0, "chars", none), left, right);
            });
        }
        if (name == "upper") return method([text](Interpreter&, CallArguments&) -> Value { return upperCased(text); });
        if (name == "lower") return method([text](Interpreter&, CallArguments&) -> Value { return lowerCased(text); });
        if (name == "title") return method([text](Interpreter&, CallArguments&) -> Value { return titleCased(text); });
        if (name == "capitalize") return method([text](Interpreter&, CallArguments&) -> Value { return capitalized(text); });
        if (name == "split") {
            return method([text](Interpreter& interpreter, CallArguments& arguments) -> Value {
                return splitText(interpreter, text, argumentOr(arguments, 0, "sep", none),
                                 integerArgument(interpreter, arguments, 1, "maxsplit", -1));
            });
        }
        if (name == "startswith" || name == "endswith") {
            bool atStart = name == "startswith";
            return method([text, atStart](Interpreter& interpreter, CallArguments& arguments) -> Value {
                // The same argument name is looked up for both methods. The dereference below
                // relies on fail() not returning.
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
                    // find() yields a byte offset, so the code points before it are counted to get
                    // the index. For `a` in `éa` the byte offset is 2, because `é` takes two bytes
                    // in UTF-8, and the result is 1.
                    return found == std::string::npos ? std::int64_t{-1} : static_cast<std::int64_t>(codePointCount(text.substr(0, found)));
                }
                // An empty text matches before each code point and once at the end, so `abc` gives
                // 4. It must be handled here, since the loop below would step by 0 and never
                // finish.
                if (needle.empty()) return static_cast<std::int64_t>(codePointCount(text) + 1);
                std::int64_t count = 0;
                // Continues behind the match, so overlapping ones are not counted: `aa` occurs
                // once in `aaa`.
                for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
                return count;
            });
        }
        if (name == "format") {
            return method([text](Interpreter& interpreter, CallArguments& arguments) -> Value {
                return braceFormatted(interpreter, text, arguments);
            });
        }
        if (name == "join") {
            return method([text](Interpreter& interpreter, CallArguments& arguments) -> Value {
                const Value* items = arguments.get(0, "iterable");
                if (items == nullptr) interpreter.fail("join needs a list");
                std::string out;
                // A flag rather than a test for empty output: with `,` as separator, the list
                // `['', 'a']` must give `,a`, although nothing has been written when the second
                // item arrives.
                bool first = true;
                for (const auto& item : toList(interpreter, *items)) {
                    if (!item.isString()) interpreter.fail("join needs a list of texts");
                    if (!first) out += text;
                    first = false;
                    out += item.asString();
                    // Checked after each item, so output that grows too large is noticed while it
                    // is being built and not only at the end.
                    interpreter.checkSize(out.size());
                }
                return out;
            });
        }
        if (name == "isdigit" || name == "isalpha" || name == "isspace") {
            return method([text, name](Interpreter&, CallArguments&) -> Value {
                // As in Python, these tests are false for empty text; without this line the loop
                // would not run and the result would be true.
                if (text.empty()) return false;
                for (const auto& point : codePoints(text)) {
                    // A point is alphabetic when its lower and upper case forms differ. For
                    // isdigit the size test comes first, so the lead byte of a longer point is not
                    // judged on its own.
                    bool ok = name == "isspace" ? isPythonWhitespace(point)
                            : name == "isdigit" ? point.size() == 1 && std::isdigit(static_cast<unsigned char>(point[0]))
                                                : lowerCased(point) != upperCased(point);
                    if (!ok) return false;
                }
                return true;
            });
        }
        // Ends the lookup for text: an unknown name gives undefined, not an error, and does not
        // fall through to the dict methods.
        return Value();
    }
    if (object.isObject()) {
        // Captured by value, so the callable holds its own Value and not a reference to the
        // caller's.
        const Value self = object;
        if (name == "get") {
            return Value(Function([self](Interpreter& interpreter, CallArguments& arguments) -> Value {
                const Value* key = arguments.get(0, "key");
                if (key == nullptr) interpreter.fail("get needs a key");
                // Keys are looked up as text, so a key of another type counts as missing and leads
                // to the default.
                const Value* found = key->isString() ? self.asObject().find(key->asString()) : nullptr;
                // A key that is present wins whatever its value is; the default does not replace a
                // stored none.
                if (found != nullptr) return *found;
                return argumentOr(arguments, 1, "default", none);
            }));
        }
        if (name == "items") return Value(Function([self](Interpreter&, CallArguments&) -> Value { return itemPairs(self); }));
        if (name == "keys" || name == "values") {
            bool keys = name == "keys";
            return Value(Function([self, keys](Interpreter&, CallArguments&) -> Value {
                Array out;
                // Both methods walk the entries in the same order, so the nth key belongs to the
                // nth value.
                for (const auto& [key, value] : self.asObject().entries) out.push_back(keys ? Value(key) : value);
                return out;
            }));
        }
    }
    return Value();
}

}  // namespace jinja
