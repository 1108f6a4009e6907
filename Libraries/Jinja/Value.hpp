#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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

using Array = std::vector<Value>;

// Insertion-ordered mapping: chat templates print dicts and tool schemas in their written order.
struct Object {
    std::vector<std::pair<std::string, Value>> entries;
    // `namespace()` objects accept attribute assignment from `set ns.x = ...`.
    bool isNamespace = false;

    const Value* find(std::string_view key) const;
    void set(std::string key, Value value);
};

struct CallArguments {
    std::vector<Value> positional;
    std::vector<std::pair<std::string, Value>> named;

    // The argument at `index` or named `name`, or nullptr when neither was given.
    const Value* get(std::size_t index, std::string_view name) const;
};

using Function = std::function<Value(Interpreter&, CallArguments&)>;

struct Undefined {
    friend bool operator==(const Undefined&, const Undefined&) = default;
};
struct None {
    friend bool operator==(const None&, const None&) = default;
};

// A template value. Lists and dicts are shared, as in Python: `list.append` and namespace
// assignment change the one object every name refers to.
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
    Value(Array a) : storage_(std::make_shared<Array>(std::move(a))) {}
    Value(Object o) : storage_(std::make_shared<Object>(std::move(o))) {}
    Value(Function f) : storage_(std::make_shared<Function>(std::move(f))) {}

    static Value fromJSON(const nlohmann::ordered_json& json);
    // Undefined values and functions have no JSON form and are refused.
    nlohmann::ordered_json toJSON() const;

    bool isUndefined() const { return std::holds_alternative<Undefined>(storage_); }
    bool isNone() const { return std::holds_alternative<None>(storage_); }
    bool isBool() const { return std::holds_alternative<bool>(storage_); }
    bool isInt() const { return std::holds_alternative<std::int64_t>(storage_); }
    bool isFloat() const { return std::holds_alternative<double>(storage_); }
    bool isNumber() const { return isInt() || isFloat(); }
    bool isString() const { return std::holds_alternative<std::string>(storage_); }
    bool isArray() const { return std::holds_alternative<std::shared_ptr<Array>>(storage_); }
    bool isObject() const { return std::holds_alternative<std::shared_ptr<Object>>(storage_); }
    bool isCallable() const { return std::holds_alternative<std::shared_ptr<Function>>(storage_); }

    bool asBool() const { return std::get<bool>(storage_); }
    std::int64_t asInt() const { return std::get<std::int64_t>(storage_); }
    double asNumber() const { return isInt() ? static_cast<double>(asInt()) : std::get<double>(storage_); }
    const std::string& asString() const { return std::get<std::string>(storage_); }
    Array& asArray() const { return *std::get<std::shared_ptr<Array>>(storage_); }
    Object& asObject() const { return *std::get<std::shared_ptr<Object>>(storage_); }
    const Function& asFunction() const { return *std::get<std::shared_ptr<Function>>(storage_); }

    bool truthy() const;
    // The text `{{ value }}` prints (Python's str()).
    std::string toText() const;
    // Python's repr(), used inside printed lists and dicts.
    std::string toRepr() const;
    const char* typeName() const;

    friend bool operator==(const Value& a, const Value& b);

private:
    Storage storage_;
};

// JSON text in the form chat templates expect from `tojson`: ", " and ": " separators when not
// indented, non-ASCII text kept as is.
std::string toJSONText(const Value& value, int indent);

}  // namespace jinja
