#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace jinja {

// Every failure of the engine (syntax, evaluation, a sandbox bound, raise_exception).
class TemplateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Value;
class Interpreter;

// Values share their lists and dicts, so a small template can build one whose text is enormous;
// writing a value's text (str, repr, JSON) stops past a size, by default this one.
constexpr std::size_t maximumValueTextBytes = 64u << 20;
// Printing, comparing, copying and freeing a value recurse once per level of lists and dicts,
// so no value nests deeper than this.
constexpr int maximumValueDepth = 256;
struct CallArguments;

using Function = std::function<Value(Interpreter&, CallArguments&)>;

using Array = std::vector<Value>;

// Insertion-ordered mapping: chat templates print dicts and tool schemas in their written order.
struct Object {
    std::vector<std::pair<std::string, Value>> entries;
    // `namespace()` objects accept attribute assignment from `set ns.x = ...`.
    bool isNamespace = false;
    // Set on objects that can also be called, such as the `loop` of a recursive loop.
    std::shared_ptr<Function> callable;

    const Value* find(std::string_view key) const;
    void set(std::string key, Value value);
};

struct CallArguments {
    std::vector<Value> positional;
    std::vector<std::pair<std::string, Value>> named;

    // The argument at `index` or named `name`, or nullptr when neither was given.
    const Value* get(std::size_t index, std::string_view name) const;
};

struct Undefined {
    friend bool operator==(const Undefined&, const Undefined&) = default;
};
struct None {
    friend bool operator==(const None&, const None&) = default;
};

// A template value. Lists and dicts are shared, as in Python: namespace assignment changes the
// one object every name refers to.
class Value {
public:
    using Storage = std::variant<Undefined, None, bool, std::int64_t, double, std::string,
                                 std::shared_ptr<Array>, std::shared_ptr<Object>, std::shared_ptr<Function>>;

    Value() = default;
    Value(None) : storage_(None{}) {}
    Value(bool b) : storage_(b) {}
    Value(int i) : storage_(std::int64_t{i}) {}
    Value(std::int64_t i) : storage_(i) {}
    Value(double d) : storage_(d) {}
    Value(std::string s) : storage_(std::move(s)) {}
    Value(const char* s) : storage_(std::string(s)) {}
    Value(Array a);
    Value(Object o);
    // Shares an object the caller keeps a handle to (a cycler updating its own `current`).
    Value(std::shared_ptr<Object> o);
    Value(Function f) : storage_(std::make_shared<Function>(std::move(f))) {}
    // A Python tuple: a list that prints as "(a, b)" and never equals a list.
    static Value tuple(Array items);

    static Value fromJSON(const nlohmann::ordered_json& json);

    bool isUndefined() const { return std::holds_alternative<Undefined>(storage_); }
    bool isNone() const { return std::holds_alternative<None>(storage_); }
    bool isBool() const { return std::holds_alternative<bool>(storage_); }
    bool isInt() const { return std::holds_alternative<std::int64_t>(storage_); }
    bool isFloat() const { return std::holds_alternative<double>(storage_); }
    bool isNumber() const { return isInt() || isFloat(); }
    bool isString() const { return std::holds_alternative<std::string>(storage_); }
    bool isArray() const { return std::holds_alternative<std::shared_ptr<Array>>(storage_); }
    bool isTuple() const { return tuple_; }
    bool isObject() const { return std::holds_alternative<std::shared_ptr<Object>>(storage_); }
    bool isFunction() const { return std::holds_alternative<std::shared_ptr<Function>>(storage_); }
    bool isCallable() const { return isFunction() || (isObject() && asObject().callable); }

    bool asBool() const { return std::get<bool>(storage_); }
    std::int64_t asInt() const { return std::get<std::int64_t>(storage_); }
    double asNumber() const { return isInt() ? static_cast<double>(asInt()) : std::get<double>(storage_); }
    const std::string& asString() const { return std::get<std::string>(storage_); }
    Array& asArray() const { return *std::get<std::shared_ptr<Array>>(storage_); }
    Object& asObject() const { return *std::get<std::shared_ptr<Object>>(storage_); }
    // The function a callable value runs.
    const Function& asFunction() const {
        return isObject() ? *asObject().callable : *std::get<std::shared_ptr<Function>>(storage_);
    }

    bool truthy() const;
    // The text `{{ value }}` prints (Python's str()); past `maximumBytes` it throws.
    std::string toText(std::size_t maximumBytes = maximumValueTextBytes) const;
    // Python's repr(), used inside printed lists and dicts.
    std::string toRepr(std::size_t maximumBytes = maximumValueTextBytes) const;
    const char* typeName() const;
    // Refuses `item` as an element of a list, dict or namespace past the nesting bound.
    static void checkNestable(const Value& item);

    friend bool operator==(const Value& a, const Value& b);

private:
    // Refuses `item` past the bound, else makes this value at least one level deeper than it.
    void holdDeeperThan(const Value& item);

    Storage storage_;
    bool tuple_ = false;
    // Levels of lists and dicts: 0 for any other value, 1 for a list of numbers.
    std::uint16_t depth_ = 0;
};

struct JSONTextOptions {
    // Absent: everything on one line; otherwise the text each nesting level is indented by.
    std::optional<std::string> indent;
    // Python's json.dumps defaults: ", " between items on one line, "," when indented.
    std::optional<std::string> itemSeparator;
    std::string keySeparator = ": ";
    bool ensureASCII = false;
    bool sortKeys = false;
    // Past this size the writer throws.
    std::size_t maximumBytes = maximumValueTextBytes;
};

// JSON text as Python's json.dumps writes it, which is what chat templates get from `tojson`.
std::string toJSONText(const Value& value, const JSONTextOptions& options = {});
// Python's repr() of a float.
std::string floatText(double value);

}  // namespace jinja
