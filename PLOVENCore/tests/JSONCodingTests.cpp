/*
 * Checks the JSON coding layer from field tables down to raw text. A constexpr table of jsonField
 * entries drives encode, decode and hash for a record, and the record's toJSON and fromJSON
 * forward to it, so encodeJSON and decodeJSON work on it and on vectors and optionals of it. Text
 * goes through parseJSON into a Json value and comes back through plainText, documentText or
 * canonicalText. Failed reads must surface as JSONDecodingError with the path of the offending
 * key, failed writes as JSONEncodingError. Later tests take the parser alone: number ranges,
 * nesting, input limits, broken bytes and key order.
 */
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/JSONFloatCoding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace ploven::jsonCodingTests {

namespace {

enum class Colour { red, greenish };

// Tables that leave a case without its name, for the check that refuses them.
enum class ShortOfNames { first, second, third };
// Its table has the right length but lacks a name, unlike ShortOfNames, whose table is too short.
enum class WithAnEmptyName { first, second, third };
enum class WithANameTooMany { first, second };

// Has no operator==, so tests compare its members or its encoded text.
struct Sample {
    UUID id;
    std::optional<std::string> note;
    Date when;
    Colour colour = Colour::red;

    // Declared here and defined after the table, because the table takes pointers to members and
    // those need the complete struct.
    Json toJSON(JSONForm form) const;
    static Sample fromJSON(const Json& value, const JSONDecodingContext& context);
};

// The order of the entries is the order in which plain text writes the keys. Only note may be
// missing when read, since it is an optional; the other three keys are required.
constexpr auto sampleFields = jsonFields(jsonField("id", &Sample::id), jsonField("note", &Sample::note),
                                         jsonField("when", &Sample::when), jsonField("colour", &Sample::colour));

Json Sample::toJSON(JSONForm form) const { return sampleFields.encode(*this, form); }
Sample Sample::fromJSON(const Json& value, const JSONDecodingContext& context) { return sampleFields.decode(value, context); }

struct Part {
    std::string name;
    std::optional<std::int64_t> count;

    Json toJSON(JSONForm form) const;
    static Part fromJSON(const Json& value, const JSONDecodingContext& context);
    // Needed by the defaulted comparison of Assembly, which compares its parts and spare through
    // it.
    friend bool operator==(const Part&, const Part&) = default;
};

constexpr auto partFields = jsonFields(jsonField("name", &Part::name), jsonField("count", &Part::count));

Json Part::toJSON(JSONForm form) const { return partFields.encode(*this, form); }
Part Part::fromJSON(const Json& value, const JSONDecodingContext& context) { return partFields.decode(value, context); }

// Keys in an order of their own, neither alphabetical nor by kind.
struct Assembly {
    std::string title;
    std::vector<Part> parts;
    std::optional<Part> spare;
    std::vector<std::string> tags;
    std::string skin;
    // This initialiser serves records built in code. A decoded record without the key gets true
    // from the field table instead.
    bool caching = false;
    Date builtAt;

    Json toJSON(JSONForm form) const;
    static Assembly fromJSON(const Json& value, const JSONDecodingContext& context);
    friend bool operator==(const Assembly&, const Assembly&) = default;
};

// A third argument gives the value to use when the key is missing on reading; it does not affect
// writing. The optional spare needs none, while title, parts and builtAt have none and so are
// required. Changing the order here changes both the written text and which of two faults is
// reported first.
constexpr auto assemblyFields =
    jsonFields(jsonField("title", &Assembly::title), jsonField("parts", &Assembly::parts),
               jsonField("spare", &Assembly::spare), jsonField("tags", &Assembly::tags, emptyWhenMissing),
               jsonField("skin", &Assembly::skin, "standard"), jsonField("caching", &Assembly::caching, true),
               jsonField("builtAt", &Assembly::builtAt));

Json Assembly::toJSON(JSONForm form) const { return assemblyFields.encode(*this, form); }
Assembly Assembly::fromJSON(const Json& value, const JSONDecodingContext& context) {
    return assemblyFields.decode(value, context);
}

struct Measure {
    float weight = 0;
    std::optional<float> ratio;
    std::string unit;

    friend bool operator==(const Measure&, const Measure&) = default;
};

// The coder named in the angle brackets converts the value, and the same coder serves a plain
// float and an optional one. Missing and null keys are still handled by the table, as for
// jsonField.
constexpr auto measureFields =
    jsonFields(jsonCodedField<JSONFloat32Coder>("weight", &Measure::weight),
               jsonCodedField<JSONFloat32Coder>("ratio", &Measure::ratio), jsonField("unit", &Measure::unit));

}  // namespace

}  // namespace ploven::jsonCodingTests

// A specialization has to stand in a namespace that encloses the template, so jsonCodingTests is
// closed before these and opened again after them.
template <>
struct ploven::EnumNames<ploven::jsonCodingTests::Colour> {
    static constexpr std::array<std::string_view, 2> names{"red", "greenish"};
};

template <>
struct ploven::EnumNames<ploven::jsonCodingTests::ShortOfNames> {
    // Two names for three enumerators, so third has none.
    static constexpr std::array<std::string_view, 2> names{"first", "second"};
};

template <>
struct ploven::EnumNames<ploven::jsonCodingTests::WithAnEmptyName> {
    // The array is sized for three but given two names, so the language fills the last place with
    // an empty string_view. A check of the length alone would accept this table.
    static constexpr std::array<std::string_view, 3> names{"first", "second"};
};

template <>
struct ploven::EnumNames<ploven::jsonCodingTests::WithANameTooMany> {
    // One name more than there are enumerators, so the last would stand for no value.
    static constexpr std::array<std::string_view, 3> names{"first", "second", "third"};
};

namespace ploven::jsonCodingTests {

// Checked while compiling: a table that is wrongly accepted or refused stops the build instead of
// failing a test run.
static_assert(enumNamesComplete<Colour>());
static_assert(!enumNamesComplete<ShortOfNames>());
static_assert(!enumNamesComplete<WithAnEmptyName>());
static_assert(!enumNamesComplete<WithANameTooMany>());

TEST(JSONCodingTests, RecordsKeepDeclarationOrderAndLeaveAbsentOptionalsOut) {
    // The time of 1.5 seconds shows how the forms differ: plain writes the number 1.5, while
    // document writes an ISO 8601 text in whole seconds and so loses the half. Document form also
    // sorts the keys, which puts colour before id.
    const Sample sample{*UUID::parse("00000000-0000-4000-8000-00000000000A"), std::nullopt,
                        Date::fromSecondsSinceReferenceDate(1.5), Colour::greenish};
    EXPECT_EQ(plainText(sample.toJSON(JSONForm::plain)),
              R"({"id":"00000000-0000-4000-8000-00000000000A","when":1.5,"colour":"greenish"})");
    EXPECT_EQ(documentText(sample.toJSON(JSONForm::document)),
              "{\n  \"colour\": \"greenish\",\n  \"id\": \"00000000-0000-4000-8000-00000000000A\",\n"
              "  \"when\": \"2001-01-01T00:00:01Z\"\n}");
    // The id is given in lower case and must equal the upper-case one. The null note must read as
    // absent, and the key unknown to the table must be passed over.
    const Sample decoded = decodeJSON<Sample>(parseJSON(R"({"id":"00000000-0000-4000-8000-00000000000a",
        "note":null,"when":1.5,"colour":"greenish","unknown":[1]})"));
    EXPECT_EQ(decoded.id, sample.id);
    EXPECT_FALSE(decoded.note);
}

TEST(JSONCodingTests, DecodingErrorsNameTheOffendingKey) {
    struct Case {
        const char* text;
        const char* path;
    };
    // In order: a missing id, an id that is no UUID, a boolean where seconds belong, an enum name
    // in the wrong case, and a number for an optional text. The last shows that an optional may be
    // absent but not of the wrong type.
    for (const Case& c : {Case{R"({"when":0,"colour":"red"})", "id"},
                          Case{R"({"id":"x","when":0,"colour":"red"})", "id"},
                          Case{R"({"id":"00000000-0000-4000-8000-00000000000A","when":true,"colour":"red"})", "when"},
                          Case{R"({"id":"00000000-0000-4000-8000-00000000000A","when":0,"colour":"Red"})", "colour"},
                          Case{R"({"id":"00000000-0000-4000-8000-00000000000A","when":0,"colour":"red","note":3})",
                               "note"}}) {
        try {
            decodeJSON<Sample>(parseJSON(c.text));
            // Reached only if decoding returned; without it a text that is wrongly accepted would
            // pass unnoticed.
            ADD_FAILURE() << c.text;
        } catch (const JSONDecodingError& error) {
            EXPECT_EQ(error.codingPath(), c.path) << c.text;
        }
    }
    // Inside an array the path starts with the index in brackets, and the key follows after a dot.
    try {
        decodeJSON<std::vector<Sample>>(parseJSON(R"([{"id":"x"}])"));
        ADD_FAILURE();
    } catch (const JSONDecodingError& error) {
        EXPECT_EQ(error.codingPath(), "[0].id");
    }
}

// The values are chosen to differ from the fallbacks: skin is not "standard" and caching is not
// true, so a value lost on the way would come back changed. The spare's count of 0 must be
// written, whereas the plate's absent count must not.
const Assembly sampleAssembly{.title = "Frame",
                              .parts = {{"bolt", 4}, {"plate", std::nullopt}},
                              .spare = Part{"nut", 0},
                              .tags = {"steel"},
                              .skin = "dark",
                              .caching = false,
                              .builtAt = Date::fromSecondsSinceReferenceDate(2.5)};

TEST(JSONCodingTests, FieldTablesWriteTheirKeysInTableOrderAndReadBackWhatTheyWrote) {
    // Everything but the title keeps its default, which shows that empty arrays, an empty skin,
    // false and a zero date are written out. Only the absent spare is left out. If the empty skin
    // were omitted, it would read back as "standard".
    Assembly bare;
    bare.title = "Bare";
    struct Case {
        const char* name;
        Assembly record;
        const char* text;
    };
    const Case cases[] = {
        {"every key", sampleAssembly,
         R"({"title":"Frame","parts":[{"name":"bolt","count":4},{"name":"plate"}],"spare":{"name":"nut","count":0},)"
         R"("tags":["steel"],"skin":"dark","caching":false,"builtAt":2.5})"},
        {"absent optionals left out, empty values written", bare,
         R"({"title":"Bare","parts":[],"tags":[],"skin":"","caching":false,"builtAt":0.0})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plainText(encodeJSON(c.record)), c.text);
        // Compares whole records, so text and record are checked in both directions.
        EXPECT_EQ(decodeJSON<Assembly>(parseJSON(c.text)), c.record);
        // This form has to keep the half second of builtAt, which the whole-second dates of
        // JSONForm::document would drop. The decoder must be told the same form, since it decides
        // how a date is read.
        const Json document = encodeJSON(c.record, JSONForm::documentWithExactDates);
        EXPECT_EQ(decodeJSON<Assembly>(document, {.form = JSONForm::documentWithExactDates}), c.record);
    }
}

// For fields with a fallback, null counts as missing: tags is null here and reads as empty, while
// skin and caching are left out altogether. Caching must come out true although the member's own
// initialiser says false.
TEST(JSONCodingTests, FieldTablesReadMissingKeysAsTheirFallbacksAndIgnoreUnknownKeys) {
    const Assembly decoded =
        decodeJSON<Assembly>(parseJSON(R"({"title":"T","parts":[],"spare":null,"tags":null,"builtAt":1,"extra":{}})"));
    EXPECT_EQ(decoded.spare, std::nullopt);
    EXPECT_TRUE(decoded.tags.empty());
    EXPECT_EQ(decoded.skin, "standard");
    EXPECT_TRUE(decoded.caching);
    // Values that are present win over the fallbacks.
    EXPECT_EQ(decodeJSON<Assembly>(parseJSON(R"({"title":"T","parts":[],"skin":"dark","caching":false,"builtAt":1})"))
                  .skin,
              "dark");
}

TEST(JSONCodingTests, FieldTablesDecodeStrictlyAndNameTheFirstKeyInTableOrderThatFails) {
    struct Case {
        const char* text;
        const char* path;
        const char* reason;
    };
    // Nested failures join index and key, as in parts[1].name for the second part. An empty path
    // stands for the top-level value. A fallback covers a missing key, not a wrong type: skin
    // given as false is an error, not "standard". Dates must be numbers here because the default
    // context reads the plain form.
    const Case cases[] = {
        {R"([])", "", "expected an object"},
        {R"({"parts":[],"builtAt":0})", "title", "the key is missing or null"},
        {R"({"title":null,"parts":[],"builtAt":0})", "title", "the key is missing or null"},
        {R"({"title":"T","builtAt":0})", "parts", "the key is missing or null"},
        {R"({"title":"T","parts":{},"builtAt":0})", "parts", "expected an array"},
        {R"({"title":"T","parts":[{"name":"a"},{"name":7}],"builtAt":0})", "parts[1].name", "expected a text"},
        {R"({"title":"T","parts":[{"name":"a","count":1.5}],"builtAt":0})", "parts[0].count",
         "the number does not fit a signed 64-bit integer"},
        {R"({"title":"T","parts":[],"spare":{},"builtAt":0})", "spare.name", "the key is missing or null"},
        {R"({"title":"T","parts":[],"tags":[1],"builtAt":0})", "tags[0]", "expected a text"},
        {R"({"title":"T","parts":[],"skin":false,"builtAt":0})", "skin", "expected a text"},
        {R"({"title":"T","parts":[],"caching":"yes","builtAt":0})", "caching", "expected true or false"},
        {R"({"title":"T","parts":[]})", "builtAt", "the key is missing or null"},
        {R"({"title":"T","parts":[],"builtAt":"2001-01-01T00:00:00Z"})", "builtAt",
         "expected a date as seconds since 2001-01-01"},
        // Two faults: the first in table order is reported, wherever it stands in the text.
        {R"({"builtAt":"now","parts":[],"title":3})", "title", "expected a text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            decodeJSON<Assembly>(parseJSON(c.text));
            ADD_FAILURE() << "decoded";
        } catch (const JSONDecodingError& error) {
            EXPECT_EQ(error.codingPath(), c.path);
            // The expected message is built from path and reason by the error class itself, so its
            // surrounding wording can change without touching these cases.
            EXPECT_STREQ(error.what(), JSONDecodingError(c.path, c.reason).what());
        }
    }
}

TEST(JSONCodingTests, CodedFieldsWriteAndReadThroughTheirCoderWithTheTablesRules) {
    EXPECT_EQ(plainText(measureFields.encode({0.5F, 0.25F, "kg"}, JSONForm::plain)),
              R"({"weight":0.5,"ratio":0.25,"unit":"kg"})");
    // A float with a whole value is written with a decimal point, 2 becoming 2.0, and the absent
    // ratio is left out.
    EXPECT_EQ(plainText(measureFields.encode({2, std::nullopt, "kg"}, JSONForm::plain)), R"({"weight":2.0,"unit":"kg"})");
    EXPECT_EQ(measureFields.decode(parseJSON(R"({"weight":2,"ratio":null,"unit":"kg"})"), {}),
              (Measure{2, std::nullopt, "kg"}));
    // Beyond single precision is an infinity of its sign, for the record's checks to refuse.
    constexpr float infinity = std::numeric_limits<float>::infinity();
    // The largest float is about 3.4e38, so 1e39 and -1e300 fit a double but not a float.
    EXPECT_EQ(measureFields.decode(parseJSON(R"({"weight":1e39,"ratio":-1e300,"unit":"kg"})"), {}),
              (Measure{infinity, -infinity, "kg"}));
    struct Case {
        const char* text;
        const char* path;
        const char* reason;
    };
    const Case cases[] = {
        {R"({"unit":"kg"})", "weight", "the key is missing or null"},
        {R"({"weight":"heavy","unit":"kg"})", "weight", "expected a number"},
        {R"({"weight":1,"ratio":true,"unit":"kg"})", "ratio", "expected a number"},
        {R"({"weight":1,"ratio":1})", "unit", "the key is missing or null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            // A path given in the context goes in front of the key, so a failure at weight is
            // reported as measure.weight. This lets a record be decoded as part of a larger one.
            measureFields.decode(parseJSON(c.text), {.path = "measure"});
            ADD_FAILURE() << "decoded";
        } catch (const JSONDecodingError& error) {
            EXPECT_STREQ(error.what(), JSONDecodingError(std::string("measure.") + c.path, c.reason).what());
        }
    }
}

// The hash comes from the same table as the coding, so a field added to a table takes part in
// both.
TEST(JSONCodingTests, FieldTablesHashEveryFieldSoOnlyEqualRecordsHashAlike) {
    // Uses a new Hasher for each record, so nothing from an earlier record enters the result.
    const auto hashOf = [](const auto& table, const auto& record) {
        Hasher hasher;
        table.hash(record, hasher);
        return hasher.finalize();
    };
    const Sample sample{
        .id = UUID::random(), .note = "n", .when = Date::fromSecondsSinceReferenceDate(7), .colour = Colour::red};
    // Each copy gets one changed field. If the table skipped that field when hashing, its copy
    // would hash like the original and the loop below would fail.
    Sample otherID = sample, noNote = sample, otherWhen = sample, otherColour = sample;
    otherID.id = UUID::random();
    noNote.note.reset();
    otherWhen.when = Date::fromSecondsSinceReferenceDate(8);
    otherColour.colour = Colour::greenish;
    EXPECT_EQ(hashOf(sampleFields, Sample(sample)), hashOf(sampleFields, sample));
    for (const Sample& changed : {otherID, noNote, otherWhen, otherColour}) {
        EXPECT_NE(hashOf(sampleFields, changed), hashOf(sampleFields, sample));
    }
    // Coded fields hash their values, and zeros of either sign compare and hash alike.
    const Measure measure{.weight = 0.0f, .ratio = 0.5f, .unit = "kg"};
    Measure negativeZero = measure, otherRatio = measure;
    // Since -0.0f == 0.0f, the two records compare equal, and equal records must have equal hashes
    // although the bits of the two weights differ.
    negativeZero.weight = -0.0f;
    otherRatio.ratio = 0.25f;
    EXPECT_EQ(hashOf(measureFields, negativeZero), hashOf(measureFields, measure));
    EXPECT_NE(hashOf(measureFields, otherRatio), hashOf(measureFields, measure));
}

TEST(JSONCodingTests, IntegerKindsStayApart) {
    // This is 2^64 - 1, which fits only the unsigned 64-bit kind. Passing through a double would
    // round it to 2^64, so the exact comparison also shows that it is kept as an integer.
    const Json maxUnsigned = parseJSON("18446744073709551615");
    EXPECT_EQ(decodeJSON<std::uint64_t>(maxUnsigned), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(plainText(encodeJSON(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    EXPECT_THROW(decodeJSON<std::int64_t>(maxUnsigned), JSONDecodingError);
    EXPECT_EQ(decodeJSON<std::int64_t>(parseJSON("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
    EXPECT_THROW(decodeJSON<std::uint64_t>(parseJSON("-1")), JSONDecodingError);
    // A number written with a decimal point is accepted as an integer when its value is whole: 3.0
    // reads as 3, but 2.5 is refused rather than cut to 2.
    EXPECT_EQ(decodeJSON<std::int64_t>(parseJSON("3.0")), 3);
    EXPECT_THROW(decodeJSON<std::int64_t>(parseJSON("2.5")), JSONDecodingError);
    // One more than the largest 32-bit signed value, so it must be refused and not wrap round to a
    // negative number.
    EXPECT_THROW(decodeJSON<std::int32_t>(parseJSON("2147483648")), JSONDecodingError);
    // Booleans must not turn into 1 and 0 on the way to a number, nor, below, a 1 into true.
    for (const char* text : {"true", "false"}) {
        EXPECT_THROW(decodeJSON<std::int64_t>(parseJSON(text)), JSONDecodingError);
        EXPECT_THROW(decodeJSON<double>(parseJSON(text)), JSONDecodingError);
    }
    EXPECT_THROW(decodeJSON<bool>(parseJSON("1")), JSONDecodingError);
    // JSON has no notation for NaN or the infinities, so encoding them throws.
    EXPECT_THROW(encodeJSON(std::numeric_limits<double>::quiet_NaN()), JSONEncodingError);
    EXPECT_THROW(encodeJSON(std::numeric_limits<double>::infinity()), JSONEncodingError);
}

TEST(JSONCodingTests, NestingDepthIsBounded) {
    const std::string deep(100000, '[');
    EXPECT_THROW(parseJSON(deep), JSONDecodingError);
    // Exactly the maximum number of arrays inside one another is still accepted, so the limit is
    // inclusive.
    const std::string withinLimit = std::string(maximumJSONNestingDepth, '[') + std::string(maximumJSONNestingDepth, ']');
    EXPECT_NO_THROW(parseJSON(withinLimit));
    // Brackets inside strings do not count.
    EXPECT_NO_THROW(parseJSON("[\"" + std::string(1000, '[') + "\\\"\"]"));
}

// An object of `count` members "k0", "k1", ...
std::string objectWithKeys(int count) {
    std::string text = "{";
    // Puts a comma before each member except the first: a count of 2 gives {"k0":0,"k1":0}, and 0
    // gives {}.
    for (int i = 0; i < count; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return text + "}";
}

TEST(JSONCodingTests, InputLimitsBoundTheKeysOfEachObjectAndTheKeysAndValuesOfTheWholeText) {
    // In order: 3 keys in one object, 5 keys in the whole text, 12 bytes of keys in one object and
    // 10 values in the whole text. Each limit is inclusive. The numbers are small and unlike one
    // another so that a case can exceed one limit while keeping to the rest.
    const JSONInputLimits limits{3, 5, 12, 10};
    struct Case {
        const char* name;
        std::string text;
        bool within;
    };
    // Values include the containers. [1,2,3,4,5,6,7,8,9] makes ten with its array and just fits.
    // In the last case the outer object, the object a, the arrays b, c and d and six numbers make
    // eleven, one too many, though it has only four keys. Keys are measured as written: ij\"k
    // takes 5 bytes with its backslash, so 4 + 4 + 5 = 13 exceeds 12. Key bytes are counted for
    // each object apart, so 8 outside and 8 inside pass.
    const Case cases[] = {
        {"as many keys as an object may hold", objectWithKeys(3), true},
        {"one key more", objectWithKeys(4), false},
        {"objects within, the text over", "[" + objectWithKeys(3) + "," + objectWithKeys(3) + "]", false},
        {"nested objects count apart", R"({"a":{"x":1,"y":2,"z":3},"b":1,"c":2})", false},
        {"nested within both", R"({"a":{"x":1,"y":2},"b":1,"c":2})", true},
        {"array items are no keys", "[1,2,3,4,5,6,7,8]", true},
        {"colons in strings are no keys", R"({"a:b:c:d":"e:f:g:h\":i"})", true},
        {"colons in arrays inside objects", R"({"a":["x:1","y"]})", true},
        {"as many key bytes as an object may hold", R"({"abcd":"long value, no key","efgh":1,"ijkl":2})", true},
        {"one key byte more", R"({"abcd":1,"efgh":2,"ijklm":3})", false},
        {"an escape counts as written", R"({"abcd":1,"efgh":2,"ij\"k":3})", false},
        {"nested key bytes count apart", R"({"abcd":{"efghijkl":1},"mnop":2})", true},
        {"as many values as the text may hold", "[1,2,3,4,5,6,7,8,9]", true},
        {"one value more", "[1,2,3,4,5,6,7,8,9,0]", false},
        {"commas in strings are no values", R"(["1,2,3,4,5,6,7,8,9,0,1,2"])", true},
        {"each array opened counts", "[[[[[[[[[[]]]]]]]]]]", false},
        {"members count as values", R"({"a":{"b":[1,2],"c":[3,4]},"d":[5,6]})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withinInputLimits(c.text, limits), c.within);
        // Within the limits the result must equal that of parseJSON, so the limits do not alter
        // what is read.
        if (c.within) {
            EXPECT_EQ(parsePeerJSON(c.text, limits).value(), parseJSON(c.text));
        } else {
            EXPECT_THROW(parsePeerJSON(c.text, limits), JSONDecodingError);
        }
    }
    // What a one-line command of a megabyte could hold, refused before it is read.
    EXPECT_FALSE(withinInputLimits(objectWithKeys(80000), {1024, 65536, 65536, 262144}));
    // As many keys as an object may hold, but long ones sharing their start: every lookup would
    // compare each key before it nearly to its end.
    std::string longKeys = "{";
    // There are exactly 1024 keys, so the count for one object still passes. The key bytes do not:
    // each key has over 60,000, and two of them already exceed 65,536.
    for (int i = 0; i < 1024; ++i) {
        longKeys += (i ? ",\"" : "\"") + std::string(60000, 'k') + std::to_string(i) + "\":0";
    }
    longKeys += "}";
    EXPECT_FALSE(withinInputLimits(longKeys, {1024, 65536, 65536, 262144}));
    // Fifteen million numbers in 30 MB, which would take gigabytes once read.
    std::string numbers = "[0";
    // The array has no keys, so the limit of 262,144 values is the one that refuses it.
    for (int i = 1; i < 15'000'000; ++i) numbers += ",0";
    EXPECT_FALSE(withinInputLimits(numbers + "]", {1024, 65536, 65536, 262144}));
}

TEST(JSONCodingTests, SyntaxAndEncodingErrorsAreReported) {
    // In order: no text at all, an unclosed object, a comma with nothing after it, a missing
    // comma, and bytes that are not UTF-8 in a value and in a key. In the key, \xc3 announces a
    // second byte that \x28 cannot be.
    for (const char* text : {"", "{", "{\"a\":1,}", "[1 2]", "\"\xff\"", "{\"\xc3\x28\":1}"}) {
        SCOPED_TRACE(text);
        try {
            parseJSON(text);
            ADD_FAILURE() << "read";
        } catch (const JSONDecodingError& error) {
            // Never the bytes it stopped at, which need not be text: what a reply may carry.
            EXPECT_STREQ(error.what(), "The JSON value at the top level could not be read: the text is not valid JSON.");
        }
    }
    // The first byte of a two-byte UTF-8 character without its second cannot be written as text,
    // so the error belongs to encoding.
    EXPECT_THROW(plainText(Json(std::string("\xc3"))), JSONEncodingError);
}

TEST(JSONCodingTests, NumbersBeyondADoubleAreDecodingErrors) {
    // A whole number of 401 digits has no fraction or exponent, yet it is beyond the largest
    // double, about 1.8e308, and must fail like 1e400 instead of becoming infinity.
    const std::string hugeInteger = "1" + std::string(400, '0');
    for (const std::string& text : {std::string("1e400"), std::string("-1e400"), std::string("[1, 2e308]"),
                                    "{\"a\":" + hugeInteger + "}"}) {
        EXPECT_THROW(parseJSON(text), JSONDecodingError) << text.substr(0, 20);
    }
    // Underflow is not an error: it reads as zero.
    EXPECT_EQ(parseJSON("1e-400"), Json(0.0));
}

TEST(JSONCodingTests, ANULByteIsASyntaxErrorWhereverItStands) {
    using namespace std::string_literals;
    // The s suffix keeps the full length of each literal. As a plain C string each would end at
    // the NUL, and "123\0garbage" would reach the parser as a valid 123.
    for (const std::string& text : {"123\0"s, "123\0garbage"s, "{\"a\":1}\0{"s, "[true]\0"s, " \0"s, "[1\0]"s,
                                    "\"a\0b\""s}) {
        EXPECT_THROW(parseJSON(text), JSONDecodingError) << text.size();
    }
    // Ordinary white space after the value is accepted, and so is a NUL written as an escape
    // inside a string, which decodes to a real NUL character.
    EXPECT_EQ(parseJSON("123 \n"), Json(123));
    EXPECT_EQ(parseJSON(R"("a\u0000b")"), Json("a\0b"s));
}

TEST(JSONCodingTests, CanonicalTextSortsKeysEverywhereAndLeavesSolidusUnescaped) {
    const Json value = parseJSON(R"({ "b": [ {"z": 1, "a": "x/y"} ], "a": {"\u00e9": 1, "e": 2}, "B": null })");
    EXPECT_EQ(canonicalText(value), "{\"B\":null,\"a\":{\"e\":2,\"\xc3\xa9\":1},\"b\":[{\"a\":\"x/y\",\"z\":1}]}");
}

}  // namespace ploven::jsonCodingTests
