#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <concepts>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace ploven {

// The JSON value of schemas, tool arguments and structured output. Every number it accepts or
// writes is finite and at most 2^53 - 1 in magnitude, so each integer among them is exact.
class PLOVENFlashJSON {
public:
    // Member order is not part of the value; the map keeps keys in byte order, which is also the
    // order the writer and the grammar use.
    using Object = std::map<std::string, PLOVENFlashJSON, std::less<>>;
    using Array = std::vector<PLOVENFlashJSON>;

    enum class Kind { object, array, string, number, boolean, null };

    static constexpr double maximumExactIntegerMagnitude = 9007199254740991.0;
    static bool inRange(double number);

    PLOVENFlashJSON() noexcept : storage_(nullptr) {}
    PLOVENFlashJSON(std::nullptr_t) noexcept : storage_(nullptr) {}
    PLOVENFlashJSON(Object members) : storage_(std::move(members)) {}
    PLOVENFlashJSON(Array elements) : storage_(std::move(elements)) {}
    PLOVENFlashJSON(std::string text) : storage_(std::move(text)) {}
    PLOVENFlashJSON(std::string_view text) : storage_(std::string(text)) {}
    PLOVENFlashJSON(const char* text) : storage_(std::string(text)) {}
    template <std::same_as<bool> B>
    PLOVENFlashJSON(B flag) : storage_(static_cast<bool>(flag)) {}
    template <class N>
        requires(std::is_arithmetic_v<N> && !std::is_same_v<N, bool>)
    PLOVENFlashJSON(N number) : storage_(static_cast<double>(number)) {}

    // Refuses a number run that does not read ("invalid_json_number") or is out of range
    // ("json_number_outside_supported_range") before the syntax is checked; syntax errors and
    // nesting deeper than `maximumJSONNestingDepth` throw `JSONDecodingError`.
    static PLOVENFlashJSON parse(std::string_view text);

    // Compact text: keys in ascending byte order at every level, "/" unescaped, integral numbers
    // without a fraction. Throws "json_number_outside_supported_range" for a number out of range.
    std::string json() const;
    void appendJSON(std::string& out) const;

    // Whether every number anywhere inside is in range; `depth` does not change the answer.
    bool bounded(int depth) const;

    // The value as plain JSON for the template engine: numbers as doubles, null as JSON null.
    Json value() const;

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    const Object* object() const { return std::get_if<Object>(&storage_); }
    const Array* array() const { return std::get_if<Array>(&storage_); }
    const std::string* string() const { return std::get_if<std::string>(&storage_); }
    std::optional<double> number() const;
    std::optional<bool> boolean() const;
    bool isNull() const { return kind() == Kind::null; }

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENFlashJSON fromJSON(const Json& json, const JSONDecodingContext& context = {});

    friend bool operator==(const PLOVENFlashJSON&, const PLOVENFlashJSON&) = default;

private:
    // Alternatives in the order of `Kind`.
    std::variant<Object, Array, std::string, double, bool, std::nullptr_t> storage_;
};

}  // namespace ploven
