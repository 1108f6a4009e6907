/*
 * Checks which media references validate() accepts, how they are written to and read from JSON,
 * and what equality and hashing take into account. The tests start from a valid image or PDF
 * reference built by the helpers and change a part of it, so a refusal points at the changed part.
 * Decoding and validating are kept apart: decoding settles whether the JSON has the right shape
 * and types, and a decoded reference can still fail validate(). The expected JSON text is built on
 * the shared identifier and digest, so changing either constant affects several tests.
 */
#include "PLOVENCore/RequestAssembly/RuntimeMediaReference.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <string>
#include <utility>

namespace ploven::runtimeMediaReferenceTests {

namespace {

// The identifier contains letters on purpose: its lower-case form differs from uuidString(), which
// the path and decoding tests need. The JSON test also spells it out in full, so the two must
// change together.
const UUID attachment = *UUID::parse("6B1F0C2A-9D3E-4F5A-8B7C-1D2E3F405162");
// 64 lower-case hexadecimal digits. The last one must not be 'e', because the hash test changes it
// to 'e' to get a different digest.
const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The path is built from the same identifier as the first field, since a path under another
// identifier does not validate. The final nullopt means that no PDF plan is attached.
RuntimeMediaReference imageReference() {
    return {attachment, PLOVENMediaKind::image, attachment.uuidString() + "/photo.png", "image/png", 2048, digest,
            PLOVENMediaMetadata{.pixelWidth = 64, .pixelHeight = 32}, std::nullopt};
}

RuntimeMediaReference pdfReference() {
    // Size, digest and identifier are taken over from the image; what depends on the kind is
    // replaced below.
    RuntimeMediaReference reference = imageReference();
    reference.kind = PLOVENMediaKind::pdf;
    reference.managedRelativePath = attachment.uuidString() + "/paper.pdf";
    reference.mediaType = "application/pdf";
    // The image's pixel sizes have to go: a PDF reference with a pixel width is refused, so
    // leaving them would make this helper's result invalid.
    reference.metadata = {};
    return reference;
}

// The two page lists name pages 1, 2 and 3 once each, matching the count of 3. Tests that need a
// broken plan change this one.
PLOVENPDFProcessingPlan validPlan() { return {PLOVENPDFProcessingMode::auto_, 3, {1, 3}, {2}}; }

std::string lowerCased(std::string text) {
    // The cast to unsigned char comes first because std::tolower is undefined for negative values
    // other than EOF, which a signed char can hold.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

TEST(RuntimeMediaReferenceTests, ManagedPathMustBeTheAttachmentFolderAndOneName) {
    const std::string id = attachment.uuidString();
    struct Case {
        std::string path;
        bool valid;
    };
    // Only the exact identifier, one slash and one file name pass. Three dots are an ordinary
    // name, while "." and ".." are refused, and so are an empty name, a second slash and a
    // backslash. The folder is compared with its case, so the lower-case identifier fails although
    // it would parse to the same UUID.
    const Case cases[] = {
        {id + "/photo.png", true},
        {id + "/...", true},
        {id + "/my holiday photo.png", true},
        {lowerCased(id) + "/photo.png", false},
        {"/" + id + "/photo.png", false},
        {"/" + id, false},
        {id + "/nested/photo.png", false},
        {id + "//photo.png", false},
        {id + "/", false},
        {id + "/.", false},
        {id + "/..", false},
        {id, false},
        {id + "/photo\\.png", false},
        {"../" + id, false},
        {UUID::random().uuidString() + "/photo.png", false},
        {"", false},
    };
    for (const Case& c : cases) {
        RuntimeMediaReference reference = imageReference();
        reference.managedRelativePath = c.path;
        EXPECT_EQ(reference.validate(), c.valid) << c.path;
    }
}

TEST(RuntimeMediaReferenceTests, ManagedPathHoldsNoControlCharacterAndIsUTF8) {
    using namespace std::string_literals;
    const std::string id = attachment.uuidString();
    struct Case {
        // A std::string built with the s suffix keeps NUL bytes. As a plain literal "photo\0.png"
        // would end at the NUL and become "photo", a name with nothing wrong in it.
        std::string name;
        bool valid;
    };
    // Refused are the control characters below U+0020, U+007F, and U+0080 to U+009F, tried at both
    // ends as the bytes C2 80 and C2 9F. FF and C0 AF are not valid UTF-8. Characters above those
    // ranges pass, even the invisible U+00A0 and U+200B. The no-break literal is split in two
    // because the 'b' of "break" would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"photo\0.png"s, false},       {"\0photo.png"s, false},     {"photo.png\0"s, false},
        {"photo\x01.png", false},      {"photo\t.png", false},      {"photo\n.png", false},
        {"photo\x1F.png", false},      {"photo\x7F.png", false},    {"photo\xC2\x80.png", false},
        {"photo\xC2\x9F.png", false}, {"photo\xFF.png", false},    {"photo\xC0\xAF.png", false},
        {"caf\xC3\xA9.png", true},     {"no\xC2\xA0" "break.png", true}, {"\xE2\x80\x8Bzero-width.png", true},
    };
    for (const Case& c : cases) {
        RuntimeMediaReference reference = imageReference();
        reference.managedRelativePath = id + "/" + c.name;
        // PrintToString escapes the control bytes, so a failing case can still be recognised in
        // the output.
        EXPECT_EQ(reference.validate(), c.valid) << ::testing::PrintToString(c.name);
    }
    // Anywhere in the path, the folder part included.
    RuntimeMediaReference reference = imageReference();
    reference.managedRelativePath = "\x01" + id + "/photo.png";
    EXPECT_FALSE(reference.validate());
}

TEST(RuntimeMediaReferenceTests, SizeAndDigestMustBeOfValidForm) {
    // The largest accepted size is 2^63 - 1, that is 9223372036854775807, although the field
    // itself is unsigned. One more is refused, and so is zero.
    constexpr auto signedMaximum = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The first element spells out its pair type because the braced elements after it cannot be
    // used to deduce one.
    for (const auto& [byteCount, valid] : {std::pair<std::uint64_t, bool>{0, false}, {1, true}, {signedMaximum, true},
                                           {signedMaximum + 1, false}, {std::numeric_limits<std::uint64_t>::max(), false}}) {
        RuntimeMediaReference reference = imageReference();
        reference.byteCount = byteCount;
        EXPECT_EQ(reference.validate(), valid) << byteCount;
    }

    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string withSpace = digest;
    // Replacing a character keeps the length at 64, so this case can only fail on the content.
    withSpace[10] = ' ';
    // 63 bytes plus a two-byte Arabic-Indic digit: 65 bytes that could pass a 64-character count.
    const std::string nonASCIIDigit = digest.substr(1) + "\xD9\xA3";
    // The upper-case digest has the right length and the same numeric value, so its refusal shows
    // that only lower-case digits count. The others are 63 and 65 characters long, hold a space,
    // end in a non-ASCII digit, or are empty.
    for (const std::string& sha : {upper, digest.substr(1), digest + "0", withSpace, nonASCIIDigit, std::string()}) {
        RuntimeMediaReference reference = imageReference();
        reference.sha256 = sha;
        EXPECT_FALSE(reference.validate()) << sha;
    }
}

TEST(RuntimeMediaReferenceTests, MediaTypeRules) {
    struct Case {
        PLOVENMediaKind kind;
        std::string mediaType;
        bool valid;
    };
    // A PDF's type is compared without regard to case but is not trimmed, so a leading space or a
    // trailing newline fails. An image's type may be padded and need not name an image, but it may
    // not be blank, and U+2028 counts as white space there.
    const Case cases[] = {
        {PLOVENMediaKind::pdf, "application/pdf", true},
        {PLOVENMediaKind::pdf, "Application/PDF", true},
        {PLOVENMediaKind::pdf, " application/pdf", false},
        {PLOVENMediaKind::pdf, "application/pdf\n", false},
        {PLOVENMediaKind::pdf, "application/octet-stream", false},
        {PLOVENMediaKind::pdf, "application/pd", false},
        {PLOVENMediaKind::image, "application/octet-stream", true},
        {PLOVENMediaKind::image, " image/png ", true},
        {PLOVENMediaKind::image, "", false},
        {PLOVENMediaKind::image, " \t\n\u2028", false},
    };
    for (const Case& c : cases) {
        // The base must match the kind, otherwise the path and metadata of the other kind could
        // decide the result instead of the media type.
        RuntimeMediaReference reference = c.kind == PLOVENMediaKind::pdf ? pdfReference() : imageReference();
        reference.mediaType = c.mediaType;
        EXPECT_EQ(reference.validate(), c.valid) << enumText(c.kind) << " '" << c.mediaType << "'";
    }
}

TEST(RuntimeMediaReferenceTests, MetadataMustFitTheKind) {
    RuntimeMediaReference reference = imageReference();
    // A duration does not belong to an image, even beside valid pixel sizes.
    reference.metadata.durationMilliseconds = 10;
    EXPECT_FALSE(reference.validate());

    reference = pdfReference();
    reference.metadata.pixelWidth = 10;
    EXPECT_FALSE(reference.validate());
}

TEST(RuntimeMediaReferenceTests, OnlyAPDFMayCarryAPlanAndThePlanMustValidate) {
    // The plan is optional: a PDF without one is valid.
    EXPECT_TRUE(pdfReference().validate());

    RuntimeMediaReference withPlan = pdfReference();
    withPlan.pdfProcessingPlan = validPlan();
    EXPECT_TRUE(withPlan.validate());

    // The changed page list breaks the plan, and the reference is refused along with it, so
    // validate() looks inside the plan.
    withPlan.pdfProcessingPlan->imagePageNumbers = {2, 3};
    EXPECT_FALSE(withPlan.validate());

    RuntimeMediaReference imageWithPlan = imageReference();
    // The plan is valid in itself, so the refusal comes from the image kind.
    imageWithPlan.pdfProcessingPlan = validPlan();
    EXPECT_FALSE(imageWithPlan.validate());
}

TEST(RuntimeMediaReferenceTests, JSONKeepsFieldOrderAndLeavesAbsentPlanOut) {
    const RuntimeMediaReference reference = imageReference();
    // The comparison is made on text because the order of the keys is part of what is checked.
    // Metadata shows only the two values that are set, and there is no key for the missing plan.
    EXPECT_EQ(plainText(reference.toJSON()),
              R"({"attachmentID":"6B1F0C2A-9D3E-4F5A-8B7C-1D2E3F405162","kind":"image",)"
              R"("managedRelativePath":"6B1F0C2A-9D3E-4F5A-8B7C-1D2E3F405162/photo.png","mediaType":"image/png",)"
              R"("byteCount":2048,"sha256":")" +
                  digest + R"(","metadata":{"pixelWidth":64,"pixelHeight":32}})");
    EXPECT_EQ(decodeJSON<RuntimeMediaReference>(reference.toJSON()), reference);

    RuntimeMediaReference withPlan = pdfReference();
    withPlan.pdfProcessingPlan = validPlan();
    const Json encoded = withPlan.toJSON();
    // The plan is written as the last member, after the metadata.
    EXPECT_EQ(encoded.back(), validPlan().toJSON());
    EXPECT_EQ(decodeJSON<RuntimeMediaReference>(encoded), withPlan);

    // Byte counts beyond the signed range still have a form; validation refuses them.
    RuntimeMediaReference huge = imageReference();
    // 18446744073709551615 would not survive a detour through a signed integer, so the round trip
    // shows that the count stays unsigned in JSON.
    huge.byteCount = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(decodeJSON<RuntimeMediaReference>(huge.toJSON()), huge);
}

TEST(RuntimeMediaReferenceTests, DecodingChecksTypesButNotRules) {
    const Json valid = imageReference().toJSON();
    // These seven keys are required, and null is treated like a missing key. The plan is not in
    // the list because it may be absent or null.
    for (const char* key : {"attachmentID", "kind", "managedRelativePath", "mediaType", "byteCount", "sha256",
                            "metadata"}) {
        Json missing = valid;
        missing.erase(key);
        EXPECT_THROW(decodeJSON<RuntimeMediaReference>(missing), JSONDecodingError) << key;
        Json null = valid;
        null[key] = nullptr;
        EXPECT_THROW(decodeJSON<RuntimeMediaReference>(null), JSONDecodingError) << key;
    }
    // Unknown kinds, a negative or quoted count, an array for the metadata and an unparsable
    // identifier all throw. So does a plan that is present but incomplete: being optional does not
    // excuse a malformed one.
    for (const auto& [key, value] : {std::pair<const char*, Json>{"kind", "document"}, {"byteCount", -1},
                                     {"byteCount", "12"}, {"metadata", Json::array()}, {"attachmentID", "nope"},
                                     {"pdfProcessingPlan", Json::object({{"mode", "manual"}})}}) {
        Json wrong = valid;
        // For pdfProcessingPlan this adds a key, since the image's JSON has none; for the others
        // it replaces the value.
        wrong[key] = value;
        EXPECT_THROW(decodeJSON<RuntimeMediaReference>(wrong), JSONDecodingError) << key;
    }

    // Four deviations that decoding accepts: a null plan, an unknown key, a lower-case identifier
    // and a path that breaks the folder rule. The path is then caught by validate() below, so
    // callers have to validate after decoding.
    Json lenient = valid;
    lenient["pdfProcessingPlan"] = nullptr;
    lenient["somethingNew"] = 1;
    lenient["attachmentID"] = lowerCased(attachment.uuidString());
    lenient["managedRelativePath"] = "../../etc/passwd";
    const RuntimeMediaReference decoded = decodeJSON<RuntimeMediaReference>(lenient);
    EXPECT_EQ(decoded.attachmentID, attachment);
    EXPECT_FALSE(decoded.pdfProcessingPlan);
    EXPECT_FALSE(decoded.validate());
}

TEST(RuntimeMediaReferenceTests, EqualityAndHashCoverThePlansPresence) {
    const std::hash<RuntimeMediaReference> hash;
    RuntimeMediaReference withPlan = pdfReference();
    withPlan.pdfProcessingPlan = validPlan();
    // Two separately built references, so the hash depends on the values and not on the object.
    EXPECT_EQ(hash(pdfReference()), hash(pdfReference()));
    EXPECT_NE(withPlan, pdfReference());
    EXPECT_NE(hash(withPlan), hash(pdfReference()));

    RuntimeMediaReference otherDigest = imageReference();
    // The digest ends in 'f', so this changes one character and keeps the length at 64.
    otherDigest.sha256.back() = 'e';
    EXPECT_NE(otherDigest, imageReference());
    EXPECT_NE(hash(otherDigest), hash(imageReference()));
}

}  // namespace ploven::runtimeMediaReferenceTests
