#pragma once

// JSON coding of the system's records on nlohmann-json.
//
// Records keep their keys in declaration order (`Json` is the insertion-ordered variant). Every
// record offers `Json toJSON(JSONForm) const` and `static T fromJSON(const Json&, const
// JSONDecodingContext&)`, most of them through one `JSONFieldTable` naming each key once;
// enumerations specialise `EnumNames`. The two forms differ only in dates:
// the plain form (runtime messages, store data fields, defaults) writes seconds since 2001, the
// document form (files on disk) ISO-8601 text.

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace ploven {

using Json = nlohmann::ordered_json;

// `documentWithFractionalSeconds` is the document form with milliseconds in its dates, for files
// whose values must read back equal; `documentWithExactDates` keeps every fraction of a second, for
// files that must bring back exactly what they hold.
enum class JSONForm { plain, document, documentWithFractionalSeconds, documentWithExactDates };

// Nested objects and arrays beyond this depth are refused before any value is built.
constexpr std::size_t maximumJSONNestingDepth = 256;

// A value that does not decode. `codingPath` names the offending key ("turns[2].state").
class JSONDecodingError : public std::runtime_error {
public:
    JSONDecodingError(std::string codingPath, const std::string& reason);
    const std::string& codingPath() const { return codingPath_; }

private:
    std::string codingPath_;
};

// A value that has no JSON form (a non-finite number, text that is not UTF-8).
class JSONEncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where a decoder stands in the document, and which date form it reads.
struct JSONDecodingContext {
    std::string path;
    JSONForm form = JSONForm::plain;

    JSONDecodingContext key(std::string_view name) const;
    JSONDecodingContext index(std::size_t position) const;
    [[noreturn]] void fail(const std::string& reason) const;
};

// Reads RFC 8259 text (top level of any kind); syntax errors (a NUL byte anywhere among them),
// numbers beyond a double, text that is not UTF-8 and nesting deeper than
// `maximumJSONNestingDepth` throw `JSONDecodingError`. A reading that runs out of memory throws
// `std::bad_alloc`, with the values read until then let go.
Json parseJSON(std::string_view text);
// Whether nesting stays within `maximumDepth`, scanned without building values.
bool nestingDepthWithin(std::string_view text, std::size_t maximumDepth);

// Bounds on text from another process. The insertion-ordered object finds a key by looking at the
// keys before it, so reading n keys into one object costs n squared comparisons, each as long as
// the keys' shared start; the key bounds keep one document's reading short. Key bytes count as
// written, escapes included. Each value read takes many times the bytes it is written in, and the
// library cannot give back a partly read document when memory runs out, so the values are bounded
// too: a document counts one value per comma and per opened array or object, and one more.
struct JSONInputLimits {
    std::size_t perObject;
    std::size_t perDocument;
    std::size_t keyBytesPerObject;
    std::size_t valuesPerDocument;
};
// Lets go of every value under `value`, leaving it an empty array or object (or as it was, when it
// holds no values), without taking memory: the library releases a tree through a list that it
// allocates as it goes, inside destructors that may not throw, so a release that finds no memory
// left ends the process. For a tree no deeper than `maximumJSONNestingDepth`, as read.
void releaseJSON(Json& value) noexcept;

// A document read from another process's text, whose tree is let go through `releaseJSON`.
class PeerJSONDocument {
public:
    explicit PeerJSONDocument(Json value) noexcept : value_(std::move(value)) {}
    ~PeerJSONDocument() { releaseJSON(value_); }
    PeerJSONDocument(PeerJSONDocument&&) noexcept = default;
    PeerJSONDocument& operator=(PeerJSONDocument&&) = delete;

    const Json& value() const { return value_; }

private:
    Json value_;
};

// As `parseJSON`, but text beyond `limits` is refused with a `JSONDecodingError` before any value
// is built.
PeerJSONDocument parsePeerJSON(std::string_view text, const JSONInputLimits& limits);
// Whether the text stays within `limits`, scanned without building values. Nesting deeper than
// `maximumJSONNestingDepth`, which `parseJSON` refuses anyway, is not within them either.
bool withinInputLimits(std::string_view text, const JSONInputLimits& limits);

// Compact, keys in the order held.
std::string plainText(const Json& value);
// Pretty-printed, keys sorted by code point.
std::string documentText(const Json& value);
// Compact, keys sorted by code point in every object, the solidus unescaped: the form that is
// hashed, signed and compared.
std::string canonicalText(const Json& value);
Json withSortedKeys(const Json& value);

// ---- Enumerations --------------------------------------------------------------------------

// Specialise with `static constexpr std::array<std::string_view, N> names` listing the text forms
// in case order; the enumeration's values must be 0..N-1, which reading or writing a name checks
// when it compiles.
template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires { EnumNames<E>::names; };

namespace enumNamesDetail {

// Whether `value` is a named case of its enumeration, read from the signature the compiler gives
// this function: a named case is spelled by its name, any other value as a cast of its number.
template <auto value>
constexpr bool isNamedCase() {
#if defined(__GNUC__) || defined(__clang__)
    constexpr std::string_view signature = __PRETTY_FUNCTION__;
    constexpr std::string_view marker = "value = ";
    constexpr std::size_t start = signature.rfind(marker);
    static_assert(start != std::string_view::npos, "the compiler spells function signatures as expected");
    return signature[start + marker.size()] != '(';
#else
    return true;
#endif
}

template <class E, std::size_t... index>
constexpr bool namesCaseRange(std::index_sequence<index...>) {
    return (isNamedCase<static_cast<E>(index)>() && ...) && !isNamedCase<static_cast<E>(sizeof...(index))>();
}

}  // namespace enumNamesDetail

// Whether the names of `E` are one non-empty text per case: its cases are exactly 0..N-1 for N names.
template <NamedEnum E>
constexpr bool enumNamesComplete() {
    // A copy: g++ cannot read the defaulted tail of a short table in place.
    constexpr auto names = EnumNames<E>::names;
    for (const std::string_view name : names) {
        if (name.empty()) return false;
    }
    return enumNamesDetail::namesCaseRange<E>(std::make_index_sequence<names.size()>{});
}

template <NamedEnum E>
constexpr std::string_view enumText(E value) {
    static_assert(enumNamesComplete<E>(), "every case of the enumeration needs its name, in case order");
    return EnumNames<E>::names[static_cast<std::size_t>(value)];
}

// Exact, case-sensitive match of a text form.
template <NamedEnum E>
constexpr std::optional<E> enumFromText(std::string_view text) {
    static_assert(enumNamesComplete<E>(), "every case of the enumeration needs its name, in case order");
    const auto& names = EnumNames<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

// ---- Value coders ----------------------------------------------------------------------------

template <class T>
struct JSONCoder;

template <class T>
concept JSONRecord = requires(const T& value, const Json& json, const JSONDecodingContext& context, JSONForm form) {
    { value.toJSON(form) } -> std::convertible_to<Json>;
    { T::fromJSON(json, context) } -> std::same_as<T>;
};

template <>
struct JSONCoder<bool> {
    static bool decode(const Json& value, const JSONDecodingContext& context);
    static Json encode(bool value, JSONForm) { return value; }
};

// Integers accept JSON integers and whole-valued numbers in range; a Boolean is never a number.
template <>
struct JSONCoder<std::int64_t> {
    static std::int64_t decode(const Json& value, const JSONDecodingContext& context);
    static Json encode(std::int64_t value, JSONForm) { return value; }
};

template <>
struct JSONCoder<std::int32_t> {
    static std::int32_t decode(const Json& value, const JSONDecodingContext& context);
    static Json encode(std::int32_t value, JSONForm) { return static_cast<std::int64_t>(value); }
};

template <>
struct JSONCoder<std::uint64_t> {
    static std::uint64_t decode(const Json& value, const JSONDecodingContext& context);
    static Json encode(std::uint64_t value, JSONForm) { return value; }
};

// Finite numbers only: encoding NaN or an infinity throws `JSONEncodingError`.
template <>
struct JSONCoder<double> {
    static double decode(const Json& value, const JSONDecodingContext& context);
    static Json encode(double value, JSONForm);
};

template <>
struct JSONCoder<std::string> {
    static std::string decode(const Json& value, const JSONDecodingContext& context);
    static Json encode(const std::string& value, JSONForm) { return value; }
};

template <>
struct JSONCoder<UUID> {
    static UUID decode(const Json& value, const JSONDecodingContext& context);
    static Json encode(const UUID& value, JSONForm) { return value.uuidString(); }
};

template <>
struct JSONCoder<Date> {
    static Date decode(const Json& value, const JSONDecodingContext& context);
    static Json encode(const Date& value, JSONForm form);
};

template <NamedEnum E>
struct JSONCoder<E> {
    static E decode(const Json& value, const JSONDecodingContext& context) {
        if (!value.is_string()) context.fail("expected a text form");
        const auto result = enumFromText<E>(value.get_ref<const std::string&>());
        if (!result) context.fail("unknown text form \"" + value.get<std::string>() + "\"");
        return *result;
    }
    static Json encode(E value, JSONForm) { return std::string(enumText(value)); }
};

template <JSONRecord T>
struct JSONCoder<T> {
    static T decode(const Json& value, const JSONDecodingContext& context) { return T::fromJSON(value, context); }
    static Json encode(const T& value, JSONForm form) { return value.toJSON(form); }
};

template <class T>
struct JSONCoder<std::vector<T>> {
    static std::vector<T> decode(const Json& value, const JSONDecodingContext& context) {
        if (!value.is_array()) context.fail("expected an array");
        std::vector<T> result;
        result.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            result.push_back(JSONCoder<T>::decode(value[i], context.index(i)));
        }
        return result;
    }
    static Json encode(const std::vector<T>& values, JSONForm form) {
        Json array = Json::array();
        for (const T& value : values) array.push_back(JSONCoder<T>::encode(value, form));
        return array;
    }
};

template <class T>
T decodeJSON(const Json& value, const JSONDecodingContext& context = {}) {
    return JSONCoder<T>::decode(value, context);
}

template <class T>
Json encodeJSON(const T& value, JSONForm form = JSONForm::plain) {
    return JSONCoder<T>::encode(value, form);
}

// ---- Objects ---------------------------------------------------------------------------------

// Strict reading of one object: a missing or null required key, or a present value of the wrong
// kind, throws naming the key. Keys the record does not know are ignored.
class JSONObjectReader {
public:
    JSONObjectReader(const Json& value, JSONDecodingContext context);

    template <class T>
    T required(std::string_view key) const {
        return JSONCoder<T>::decode(requiredValue(key), context_.key(key));
    }

    // Missing or null gives no value; a present value must decode.
    template <class T>
    std::optional<T> optional(std::string_view key) const {
        const Json* value = find(key);
        if (value == nullptr) return std::nullopt;
        return JSONCoder<T>::decode(*value, context_.key(key));
    }

    // A list that may be missing or null (then empty).
    template <class T>
    std::vector<T> listOrEmpty(std::string_view key) const {
        return optional<std::vector<T>>(key).value_or(std::vector<T>{});
    }

    // Lenient reading: anything that does not decode gives no value.
    template <class T>
    std::optional<T> lenient(std::string_view key) const {
        try {
            return optional<T>(key);
        } catch (const JSONDecodingError&) {
            return std::nullopt;
        }
    }

    // The raw value under `key`, or null when missing or null.
    const Json* find(std::string_view key) const;
    // The raw value under `key`; missing or null throws naming the key.
    const Json& requiredValue(std::string_view key) const;
    const JSONDecodingContext& context() const { return context_; }

private:
    const Json& object_;
    JSONDecodingContext context_;
};

// Writes keys in call order; absent optionals are left out, never written as null.
class JSONObjectWriter {
public:
    explicit JSONObjectWriter(JSONForm form = JSONForm::plain) : form_(form) {}

    template <class T>
    JSONObjectWriter& set(std::string_view key, const T& value) {
        object_[std::string(key)] = JSONCoder<T>::encode(value, form_);
        return *this;
    }

    template <class T>
    JSONObjectWriter& set(std::string_view key, const std::optional<T>& value) {
        if (value) set(key, *value);
        return *this;
    }

    JSONObjectWriter& setRaw(std::string_view key, Json value) {
        object_[std::string(key)] = std::move(value);
        return *this;
    }

    JSONForm form() const { return form_; }
    Json take() { return std::move(object_); }

private:
    JSONForm form_;
    Json object_ = Json::object();
};

// ---- Records as field tables ----------------------------------------------------------------

// A missing or null key reads as the member type's empty value (an empty list, false, zero).
struct JSONEmptyWhenMissing {};
inline constexpr JSONEmptyWhenMissing emptyWhenMissing{};

struct JSONRequiredUnlessOptional {};

template <class T>
inline constexpr bool isStdOptional = false;
template <class T>
inline constexpr bool isStdOptional<std::optional<T>> = true;

// One member of a record under its key. A `std::optional` member may be missing or null and is left
// out when absent; any other member is required unless `fallback` gives what a missing or null key
// reads as, and is always written.
template <class Record, class Value, class Fallback = JSONRequiredUnlessOptional>
struct JSONField {
    std::string_view key;
    Value Record::*member;
    [[no_unique_address]] Fallback fallback{};

    void write(const Record& record, JSONObjectWriter& writer) const { writer.set(key, record.*member); }

    void read(const JSONObjectReader& reader, Record& record) const {
        if constexpr (std::is_same_v<Fallback, JSONRequiredUnlessOptional>) {
            if constexpr (isStdOptional<Value>) {
                record.*member = reader.optional<typename Value::value_type>(key);
            } else {
                record.*member = reader.required<Value>(key);
            }
        } else {
            static_assert(!isStdOptional<Value>, "an optional member needs no fallback");
            std::optional<Value> value = reader.optional<Value>(key);
            if (value) {
                record.*member = std::move(*value);
            } else if constexpr (std::is_same_v<Fallback, JSONEmptyWhenMissing>) {
                record.*member = Value{};
            } else {
                record.*member = Value(fallback);
            }
        }
    }
};

template <class Record, class Value>
constexpr JSONField<Record, Value> jsonField(std::string_view key, Value Record::*member) {
    return {key, member};
}

template <class Record, class Value, class Fallback>
constexpr JSONField<Record, Value, Fallback> jsonField(std::string_view key, Value Record::*member, Fallback fallback) {
    return {key, member, fallback};
}

// A member whose value has a form of its own (a narrower number, a date as fixed text): `Coder`
// gives `static Json encode(const V&, JSONForm)` and `static V decode(const Json&, const
// JSONDecodingContext&)` for the value `V`, which a `std::optional` member holds when present.
template <class Record, class Value, class Coder>
struct JSONCodedField {
    std::string_view key;
    Value Record::*member;

    void write(const Record& record, JSONObjectWriter& writer) const {
        const Value& value = record.*member;
        if constexpr (isStdOptional<Value>) {
            if (value) writer.setRaw(key, Coder::encode(*value, writer.form()));
        } else {
            writer.setRaw(key, Coder::encode(value, writer.form()));
        }
    }

    void read(const JSONObjectReader& reader, Record& record) const {
        if constexpr (isStdOptional<Value>) {
            const Json* value = reader.find(key);
            record.*member = value ? std::optional(Coder::decode(*value, reader.context().key(key))) : std::nullopt;
        } else {
            record.*member = Coder::decode(reader.requiredValue(key), reader.context().key(key));
        }
    }
};

template <class Coder, class Record, class Value>
constexpr JSONCodedField<Record, Value, Coder> jsonCodedField(std::string_view key, Value Record::*member) {
    return {key, member};
}

// A record's keys once, in the order written and read: encoding writes them in table order, and
// decoding reads them in table order, so the first key that does not decode is the one reported.
// Decoding starts from a value-initialised record.
template <class Record, class... Fields>
class JSONFieldTable {
public:
    constexpr explicit JSONFieldTable(Fields... fields) : fields_(fields...) {}

    void write(const Record& record, JSONObjectWriter& writer) const {
        std::apply([&](const auto&... field) { (field.write(record, writer), ...); }, fields_);
    }

    void read(const JSONObjectReader& reader, Record& record) const {
        std::apply([&](const auto&... field) { (field.read(reader, record), ...); }, fields_);
    }

    Json encode(const Record& record, JSONForm form) const {
        JSONObjectWriter writer(form);
        write(record, writer);
        return writer.take();
    }

    Record decode(const Json& json, const JSONDecodingContext& context) const {
        const JSONObjectReader reader(json, context);
        Record record{};
        read(reader, record);
        return record;
    }

    // Every field's value in table order: a record with a table names its fields for its digest here
    // too, so no field is coded but left out of the hash.
    void hash(const Record& record, Hasher& hasher) const {
        std::apply([&](const auto&... field) { (hasher.combine(record.*(field.member)), ...); }, fields_);
    }

private:
    std::tuple<Fields...> fields_;
};

template <class Record, class Value>
Record recordOfMember(Value Record::*);

template <class First, class... Rest>
constexpr auto jsonFields(First first, Rest... rest) {
    using Record = decltype(recordOfMember(first.member));
    return JSONFieldTable<Record, First, Rest...>(first, rest...);
}

}  // namespace ploven
