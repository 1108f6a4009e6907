/*
 * Parses JSON text into trees, writes trees as text and converts single values with range checks.
 * Text from a peer is first scanned against the size limits; then, as for all text, nesting depth
 * and NUL bytes are checked before the tree is built. Those scans work on the characters alone and
 * leave syntax errors to the parser. Decoders carry a context whose path names the place in the
 * document, so a failure can say where it happened.
 */
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ploven {

namespace {

std::string describe(const std::string& path) { return path.empty() ? std::string("the top level") : "\"" + path + "\""; }

// 2^63 and 2^64 as doubles: whole-valued floats below these convert without loss of range.
constexpr double twoTo63 = 9223372036854775808.0;
constexpr double twoTo64 = 18446744073709551616.0;

// The first test is needed because infinity equals its own truncation.
bool isWhole(double value) { return std::isfinite(value) && std::trunc(value) == value; }

// Hands every character of JSON text that stands outside a string to `handler`, with the length of
// the last string before it as written (escapes count their text's bytes); the handler stops the
// walk by answering false. Answers whether the walk reached the end.
template <class Handler>
bool walkOutsideStrings(std::string_view text, Handler&& handler) {
    bool inString = false;
    bool escaped = false;
    std::size_t stringStart = 0;
    std::size_t lastStringBytes = 0;
    // Going byte by byte is sound for UTF-8: the bytes of a longer character are all 0x80 or above
    // and cannot look like a quote or bracket.
    for (std::size_t position = 0; position < text.size(); ++position) {
        const char c = text[position];
        if (inString) {
            // The byte after a backslash is passed over whatever it is. So \" does not end a
            // string, while in \\" the quote does.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
                lastStringBytes = position - stringStart;
            }
        } else if (c == '"') {
            inString = true;
            stringStart = position + 1;
        } else if (!handler(c, lastStringBytes)) {
            return false;
        }
    }
    // Text that stops inside a string also gets here; the parser reports it.
    return true;
}

// Builds one document's tree from the library's reading events, as its own reader does, but into a
// value the caller holds, so that the part read before a failure can be let go with `releaseJSON`.
class TreeBuilder {
public:
    explicit TreeBuilder(Json& root) : root_(root) {}

    bool null() {
        place(nullptr);
        return true;
    }
    bool boolean(bool value) {
        place(value);
        return true;
    }
    bool number_integer(Json::number_integer_t value) {
        place(value);
        return true;
    }
    bool number_unsigned(Json::number_unsigned_t value) {
        place(value);
        return true;
    }
    bool number_float(Json::number_float_t value, const Json::string_t&) {
        place(value);
        return true;
    }
    bool string(Json::string_t& value) {
        // Moved rather than copied: the library hands the text over for the taking.
        place(std::move(value));
        return true;
    }
    bool binary(Json::binary_t& value) {
        place(Json::binary(std::move(value)));
        return true;
    }
    bool start_object(std::size_t) {
        // The kept pointer stays valid while its container is open: new elements go to the
        // innermost container only, so the one around it does not grow and move its elements
        // meanwhile.
        open_.push_back(place(Json::object()));
        return true;
    }
    bool key(Json::string_t& name) {
        // Makes a null member that the next value event fills. For a repeated key it finds the
        // member already there, so in {"a":1,"a":2} the 2 wins.
        member_ = &open_.back()->get_ref<Json::object_t&>()[std::move(name)];
        return true;
    }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        open_.push_back(place(Json::array()));
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        // Thrown with its own type, which lets `parseJSON` tell a number out of range from the
        // other errors. The tree read so far stays in the caller's `root`.
        throw error;
    }

private:
    // Puts the value at the root, at the end of the open array or in the member last named, and
    // returns where it now lives.
    Json* place(Json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        if (Json& parent = *open_.back(); parent.is_array()) {
            auto& elements = parent.get_ref<Json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    Json& root_;
    std::vector<Json*> open_;  // the arrays and objects being read, innermost last
    Json* member_ = nullptr;   // the value of the key just read
};

}  // namespace

// The message is made before `codingPath` is moved from, since a base class is initialised ahead
// of the members.
JSONDecodingError::JSONDecodingError(std::string codingPath, const std::string& reason)
    : std::runtime_error("The JSON value at " + describe(codingPath) + " could not be read: " + reason + "."),
      codingPath_(std::move(codingPath)) {}

// From the root, key "items", index 2 and key "id" give "items[2].id". The form is handed on
// unchanged.
JSONDecodingContext JSONDecodingContext::key(std::string_view name) const {
    return {path.empty() ? std::string(name) : path + "." + std::string(name), form};
}

JSONDecodingContext JSONDecodingContext::index(std::size_t position) const {
    return {path + "[" + std::to_string(position) + "]", form};
}

// Does not return; the decoders rely on this and go on without a check of their own.
void JSONDecodingContext::fail(const std::string& reason) const { throw JSONDecodingError(path, reason); }

// Counts open brackets: "[[1]]" has depth 2. It stops at the first bracket beyond the maximum.
bool nestingDepthWithin(std::string_view text, std::size_t maximumDepth) {
    std::size_t depth = 0;
    return walkOutsideStrings(text, [&](char c, std::size_t) {
        if (c == '[' || c == '{') return ++depth <= maximumDepth;
        // A closing bracket too many leaves the depth at 0, where an unsigned count would wrap to
        // a huge number.
        if ((c == ']' || c == '}') && depth > 0) --depth;
        return true;
    });
}

bool withinInputLimits(std::string_view text, const JSONInputLimits& limits) {
    // The keys of each open container and their bytes; an array holds none. A key is the string
    // before the one colon of its member.
    struct Open {
        bool isObject;
        std::size_t keys;
        std::size_t keyBytes;
    };
    // A fixed array, so the scan takes no memory from the heap however large the text is.
    std::array<Open, maximumJSONNestingDepth> open{};
    std::size_t depth = 0;
    std::size_t documentKeys = 0;
    // One for the outermost value; each opening bracket and each comma then adds one. "[1,2]"
    // gives 1 + 1 + 1 = 3, the array and its two elements. An empty container adds one too many,
    // so well-formed text is not counted short.
    std::size_t values = 1;
    return walkOutsideStrings(text, [&](char c, std::size_t lastStringBytes) {
        switch (c) {
            case '[':
            case '{':
                // The depth is tested first, which keeps the index below within the array.
                if (depth == open.size() || ++values > limits.valuesPerDocument) return false;
                open[depth++] = {c == '{', 0, 0};
                return true;
            case ',': return ++values <= limits.valuesPerDocument;
            case ']':
            case '}':
                if (depth > 0) --depth;
                return true;
            case ':': {
                // A colon outside an object is a syntax error, left to the parser.
                if (depth == 0 || !open[depth - 1].isObject) return true;
                Open& object = open[depth - 1];
                // A repeated key counts each time, although the tree will hold it once.
                object.keyBytes += lastStringBytes;
                return ++object.keys <= limits.perObject && object.keyBytes <= limits.keyBytesPerObject &&
                       ++documentKeys <= limits.perDocument;
            }
            default: return true;
        }
    });
}

void releaseJSON(Json& value) noexcept {
    // The library's release of a container holding only scalars, text and empty containers takes no
    // memory.
    if (value.is_array()) {
        auto& elements = value.get_ref<Json::array_t&>();
        // Children are emptied first, so that each `clear` meets only flat values. The recursion
        // goes as deep as the tree, which `parseJSON` bounds for the trees it reads.
        for (Json& element : elements) releaseJSON(element);
        elements.clear();
    } else if (value.is_object()) {
        auto& members = value.get_ref<Json::object_t&>();
        for (auto& member : members) releaseJSON(member.second);
        members.clear();
    }
}

PeerJSONDocument parsePeerJSON(std::string_view text, const JSONInputLimits& limits) {
    // Runs before parsing, so text over the limits costs a scan and no tree.
    if (!withinInputLimits(text, limits)) {
        throw JSONDecodingError("", "an object holds more than " + std::to_string(limits.perObject) + " keys or " +
                                        std::to_string(limits.keyBytesPerObject) + " bytes of keys, or the text more than " +
                                        std::to_string(limits.perDocument) + " keys or " +
                                        std::to_string(limits.valuesPerDocument) + " values");
    }
    return PeerJSONDocument(parseJSON(text));
}

Json parseJSON(std::string_view text) {
    // This bound also limits the recursion in `releaseJSON` and `withSortedKeys`, which go one
    // call deeper per level.
    if (!nestingDepthWithin(text, maximumJSONNestingDepth)) {
        throw JSONDecodingError("", "nesting is deeper than " + std::to_string(maximumJSONNestingDepth) + " levels");
    }
    // The library takes a NUL byte for the end of its input and would read "1", NUL, "x" as 1. JSON
    // has no place for one outside an escape, so wherever it stands it is a syntax error.
    if (text.find('\0') != std::string_view::npos) throw JSONDecodingError("", "syntax error: a NUL byte in the text");
    // The library's own messages quote the bytes it stopped at, which need not be UTF-8: the reasons
    // given are fixed, so that an answer carrying them is always text.
    Json root;
    // `root` is declared outside the block so that the handlers can still reach the part already
    // read.
    try {
        TreeBuilder builder(root);
        // The result can be ignored: the builder's events answer true, and errors arrive as
        // exceptions.
        Json::sax_parse(text.begin(), text.end(), &builder);
        return root;
    } catch (const Json::out_of_range&) {
        // Reached for a number such as 1e999. This handler must stand before the one for the
        // library's base exception, which would catch it too.
        releaseJSON(root);
        throw JSONDecodingError("", "a number is beyond the range of a double");
    } catch (const Json::exception&) {
        releaseJSON(root);
        throw JSONDecodingError("", "the text is not valid JSON");
    } catch (...) {
        // Out of memory: what was read is let go without taking more.
        releaseJSON(root);
        throw;
    }
}

// Compact text without added white space. The library throws type_error for a string that is not
// valid UTF-8, passed on here as an encoding error.
std::string plainText(const Json& value) {
    try {
        return value.dump();
    } catch (const Json::type_error& error) {
        throw JSONEncodingError(error.what());
    }
}

// Returns a copy with the keys of every object sorted, at all levels.
Json withSortedKeys(const Json& value) {
    if (value.is_object()) {
        std::vector<const Json::object_t::value_type*> members;
        members.reserve(value.size());
        for (const auto& member : *value.get_ptr<const Json::object_t*>()) members.push_back(&member);
        // Sorts pointers, so no member is copied for it. Keys compare by their bytes: "B" comes
        // before "a".
        std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
        Json sorted = Json::object();
        // Inserting in sorted order also gives the right result where the object type keeps the
        // order of insertion.
        for (const auto* member : members) sorted[member->first] = withSortedKeys(member->second);
        return sorted;
    }
    if (value.is_array()) {
        Json array = Json::array();
        // Elements keep their order, which is part of an array's value.
        for (const Json& element : value) array.push_back(withSortedKeys(element));
        return array;
    }
    return value;
}

std::string documentText(const Json& value) {
    try {
        return withSortedKeys(value).dump(2);
    } catch (const Json::type_error& error) {
        throw JSONEncodingError(error.what());
    }
}

// Trees that differ only in key order give one text: {"b":1,"a":2} and {"a":2,"b":1} both become
// {"a":2,"b":1}.
std::string canonicalText(const Json& value) { return plainText(withSortedKeys(value)); }

bool JSONCoder<bool>::decode(const Json& value, const JSONDecodingContext& context) {
    // Nothing is converted: 1 and "true" are refused.
    if (!value.is_boolean()) context.fail("expected true or false");
    return value.get<bool>();
}

std::int64_t JSONCoder<std::int64_t>::decode(const Json& value, const JSONDecodingContext& context) {
    // The library counts unsigned numbers as integers too, hence the second test; they need the
    // range check below.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(unsignedValue);
        }
    } else if (value.is_number_float()) {
        const double number = value.get<double>();
        // Accepts whole floats such as 3.0 or 1e3. The lower bound is included and the upper is
        // not, because -2^63 fits the type and 2^63 does not.
        if (isWhole(number) && number >= -twoTo63 && number < twoTo63) return static_cast<std::int64_t>(number);
    } else {
        context.fail("expected an integer");
    }
    // Reached by numbers of the right kind but unfit value, such as 9223372036854775808 or 2.5.
    context.fail("the number does not fit a signed 64-bit integer");
}

std::int32_t JSONCoder<std::int32_t>::decode(const Json& value, const JSONDecodingContext& context) {
    // The wide decoder settles kind and wholeness, leaving the narrower range: 5000000000 passes
    // it and fails the next test.
    const std::int64_t wide = JSONCoder<std::int64_t>::decode(value, context);
    if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max()) {
        context.fail("the number does not fit a signed 32-bit integer");
    }
    return static_cast<std::int32_t>(wide);
}

std::uint64_t JSONCoder<std::uint64_t>::decode(const Json& value, const JSONDecodingContext& context) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto signedValue = value.get<std::int64_t>();
        // A negative integer drops through to the last `fail`.
        if (signedValue >= 0) return static_cast<std::uint64_t>(signedValue);
    } else if (value.is_number_float()) {
        const double number = value.get<double>();
        if (isWhole(number) && number >= 0 && number < twoTo64) return static_cast<std::uint64_t>(number);
    } else {
        context.fail("expected an unsigned integer");
    }
    context.fail("the number does not fit an unsigned 64-bit integer");
}

double JSONCoder<double>::decode(const Json& value, const JSONDecodingContext& context) {
    // Integers are accepted as well; beyond 2^53 they may be rounded to the nearest double.
    if (!value.is_number()) context.fail("expected a number");
    return value.get<double>();
}

Json JSONCoder<double>::encode(double value, JSONForm) {
    // The library would write such a number as null, which this coder's `decode` refuses.
    if (!std::isfinite(value)) throw JSONEncodingError("A number that is not finite has no JSON form.");
    return value;
}

std::string JSONCoder<std::string>::decode(const Json& value, const JSONDecodingContext& context) {
    if (!value.is_string()) context.fail("expected a text");
    return value.get<std::string>();
}

UUID JSONCoder<UUID>::decode(const Json& value, const JSONDecodingContext& context) {
    if (!value.is_string()) context.fail("expected a UUID text");
    // Takes the text by reference, so no copy is made unless the error message needs one.
    const auto id = UUID::parse(value.get_ref<const std::string&>());
    if (!id) context.fail("\"" + value.get<std::string>() + "\" is not a UUID");
    return *id;
}

Date JSONCoder<Date>::decode(const Json& value, const JSONDecodingContext& context) {
    // The form decides what a date looks like: a number in the plain form, ISO-8601 text in the
    // others. The wrong kind is refused, not converted.
    if (context.form == JSONForm::plain) {
        if (!value.is_number()) context.fail("expected a date as seconds since 2001-01-01");
        return Date::fromSecondsSinceReferenceDate(value.get<double>());
    }
    if (!value.is_string()) context.fail("expected an ISO-8601 date");
    const auto date = Date::parseISO8601(value.get_ref<const std::string&>());
    if (!date) context.fail("\"" + value.get<std::string>() + "\" is not an ISO-8601 date");
    return *date;
}

Json JSONCoder<Date>::encode(const Date& value, JSONForm form) {
    // Going through the double coder refuses a date whose seconds are not finite.
    if (form == JSONForm::plain) return JSONCoder<double>::encode(value.secondsSinceReferenceDate(), form);
    if (form == JSONForm::documentWithExactDates) return value.iso8601WithExactFraction();
    // These two forms lose detail: one cuts to the whole second, the other rounds to the
    // millisecond.
    return value.iso8601(form == JSONForm::documentWithFractionalSeconds);
}

JSONObjectReader::JSONObjectReader(const Json& value, JSONDecodingContext context)
    : object_(value), context_(std::move(context)) {
    // Uses the member, because the parameter has been moved from by now.
    if (!value.is_object()) context_.fail("expected an object");
}

// Treats a null member like a missing one, so callers have a single absent case to handle.
const Json* JSONObjectReader::find(std::string_view key) const {
    const auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
}

const Json& JSONObjectReader::requiredValue(std::string_view key) const {
    const Json* value = find(key);
    // The key is added to the path, so the message names the missing member and not just the
    // object around it. As `fail` throws, the pointer is not null below.
    if (value == nullptr) context_.key(key).fail("the key is missing or null");
    return *value;
}

}  // namespace ploven
