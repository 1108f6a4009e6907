/*
 * Pins the digests that identify what a request sends: the digest of the text alone, the payload
 * digest over text, media references and instructions, and the form check for a stored digest. Two
 * builders return equal image and PDF references on every call, so a test can alter one copy and
 * compare it with a fresh one. Payload digests go through one helper whose defaults stand for no
 * media and no instructions. The tests then demand equality for facts that must stay out of the
 * digest and inequality for facts that must count.
 */
#include "PLOVENCore/MemoryAdmission/PLOVENRequestFingerprint.hpp"

#include "PLOVENCore/Foundation/SHA256.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace ploven::plovenRequestFingerprintTests {

namespace {

using namespace std::string_literals;

const std::string digestA = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Has no PDF plan, while pdfReference has one, so the pair covers both states of the optional last
// member.
RuntimeMediaReference imageReference() {
    const UUID id = *UUID::parse("6B1F0C2A-9D3E-4F5A-8B7C-1D2E3F405162");
    return {id, PLOVENMediaKind::image, id.uuidString() + "/photo.png", "image/png", 2048, digestA,
            PLOVENMediaMetadata{.pixelWidth = 64, .pixelHeight = 32}, std::nullopt};
}

// The plan covers three pages, 1 and 3 as text and 2 as an image. The changes tried below write
// through this plan, so it must stay set.
RuntimeMediaReference pdfReference() {
    const UUID id = *UUID::parse("00000000-0000-4000-8000-00000000000A");
    return {id,        PLOVENMediaKind::pdf, id.uuidString() + "/paper.pdf", "application/pdf", 4096,
            std::string(64, 'e'), {},       PLOVENPDFProcessingPlan{PLOVENPDFProcessingMode::auto_, 3, {1, 3}, {2}}};
}

// Leaving out the instructions passes nullopt, which must give another digest than an empty
// string.
std::string payload(std::string_view text, const std::vector<RuntimeMediaReference>& media = {},
                    const std::optional<std::string>& instructions = std::nullopt) {
    return PLOVENRequestFingerprint::transmittedPayloadSHA256(text, media, instructions);
}

}  // namespace

TEST(PLOVENRequestFingerprintTests, TextDigestIsPlainSHA256) {
    EXPECT_EQ(PLOVENRequestFingerprint::transmittedTextSHA256(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // This is the well-known SHA-256 of these three bytes alone, so a length or prefix mixed into
    // the text digest would fail here.
    EXPECT_EQ(PLOVENRequestFingerprint::transmittedTextSHA256("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(PLOVENRequestFingerprintTests, PayloadDigestIsLowerCaseHexAndStable) {
    const std::string digest = payload("Hello", {imageReference(), pdfReference()}, "Be brief.");
    EXPECT_TRUE(SHA256::isLowerHexDigest(digest));
    // The references are built anew, so the match rests on their values and not on shared objects.
    EXPECT_EQ(payload("Hello", {imageReference(), pdfReference()}, "Be brief."), digest);
}

TEST(PLOVENRequestFingerprintTests, EveryFingerprintedFactChangesTheDigest) {
    // One entry per fact. The second sha256 change is no digest at all and must still yield a
    // payload digest of its own, so a malformed value is hashed and not refused.
    const std::function<void(RuntimeMediaReference&)> changes[] = {
        [](auto& r) { r.attachmentID = UUID(); },
        [](auto& r) { r.kind = PLOVENMediaKind::video; },
        [](auto& r) { r.sha256 = std::string(64, 'f'); },
        [](auto& r) { r.sha256 = "not a digest"; },
        [](auto& r) { r.byteCount = 4097; },
        [](auto& r) { r.pdfProcessingPlan->mode = PLOVENPDFProcessingMode::visual; },
        [](auto& r) { r.pdfProcessingPlan->pageCount = 4; },
        [](auto& r) { r.pdfProcessingPlan->textPageNumbers = {1}; },
        [](auto& r) { r.pdfProcessingPlan->imagePageNumbers = {2, 3}; },
        [](auto& r) { r.pdfProcessingPlan.reset(); },
    };
    const std::string original = payload("Hello", {pdfReference()});
    // The set starts with the unchanged digest, and insert reports false for a duplicate. The ten
    // changes must therefore lead to eleven distinct digests, different from each other as well as
    // from the original.
    std::set<std::string> digests{original};
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        // A fresh copy each time keeps the changes from adding up.
        RuntimeMediaReference changed = pdfReference();
        changes[i](changed);
        EXPECT_TRUE(digests.insert(payload("Hello", {changed})).second) << i;
    }
}

TEST(PLOVENRequestFingerprintTests, PathMediaTypeAndMetadataDoNotTakePart) {
    RuntimeMediaReference changed = imageReference();
    // The ID in the path stays as it was, because the ID itself is fingerprinted; only the file
    // name differs.
    changed.managedRelativePath = changed.attachmentID.uuidString() + "/renamed.jpg";
    changed.mediaType = "image/jpeg";
    changed.metadata = PLOVENMediaMetadata{.pixelWidth = 1, .pixelHeight = 1};
    EXPECT_EQ(payload("Hello", {changed}), payload("Hello", {imageReference()}));
}

TEST(PLOVENRequestFingerprintTests, OrderPlansAndInstructionsAreDistinguished) {
    EXPECT_NE(payload("Hello", {imageReference(), pdfReference()}), payload("Hello", {pdfReference(), imageReference()}));

    // A plan without pages is still a plan and must not hash like an absent one.
    RuntimeMediaReference emptyPlan = imageReference();
    emptyPlan.pdfProcessingPlan = PLOVENPDFProcessingPlan{PLOVENPDFProcessingMode::auto_, 0, {}, {}};
    EXPECT_NE(payload("Hello", {emptyPlan}), payload("Hello", {imageReference()}));

    // Page numbers keep their list: [1, 2] and [3] differ from [1] and [2, 3].
    RuntimeMediaReference first = pdfReference();
    first.pdfProcessingPlan->textPageNumbers = {1, 2};
    first.pdfProcessingPlan->imagePageNumbers = {3};
    RuntimeMediaReference second = pdfReference();
    second.pdfProcessingPlan->textPageNumbers = {1};
    second.pdfProcessingPlan->imagePageNumbers = {2, 3};
    EXPECT_NE(payload("", {first}), payload("", {second}));

    const std::string none = payload("Hello");
    // Empty instructions count as given, so they must differ both from none and from real text.
    const std::string empty = payload("Hello", {}, "");
    EXPECT_NE(empty, none);
    EXPECT_NE(payload("Hello", {}, "Be brief."), empty);
    EXPECT_EQ(payload("Hello", {}, std::nullopt), none);
}

// The text, the stored digest and the instructions are free text: each carries its length, so
// text can never pass for a media section or the instructions section.
TEST(PLOVENRequestFingerprintTests, TextCannotImitateTheSectionsAfterIt) {
    const RuntimeMediaReference image = imageReference();
    // The s suffix makes std::string literals, which keep the embedded NULs; a plain char pointer
    // would end at the first one.
    const std::string imageSection =
        "\0"s + image.attachmentID.uuidString() + "\0image\0"s + image.sha256 + "\0"s + "2048";
    EXPECT_NE(payload("Hello" + imageSection), payload("Hello", {image}));

    // The suffix on the last piece covers the whole joined literal. The 9 is the byte count of the
    // instructions that follow it.
    const std::string instructionsSection = "\0PLOVEN-Companion-instructions-v1\0" "9\0Be brief."s;
    EXPECT_NE(payload("Hello" + instructionsSection), payload("Hello", {}, "Be brief."));

    // Moving bytes between the text and the instructions.
    EXPECT_NE(payload("Hello", {}, "Be brief."), payload("Hell", {}, "oBe brief."));

    // A stored digest that holds a second reference.
    const RuntimeMediaReference pdf = pdfReference();
    RuntimeMediaReference swallowing = image;
    swallowing.pdfProcessingPlan.reset();
    // Joined without lengths, this field followed by the PDF's byte count of 4096 would spell the
    // same bytes as the image's digest, its 2048 and the whole PDF reference.
    swallowing.sha256 = image.sha256 + "\0"s + "2048\0"s + pdf.attachmentID.uuidString() + "\0pdf\0"s + pdf.sha256;
    swallowing.byteCount = pdf.byteCount;
    // The plan is dropped so that it cannot be what tells the two sides apart.
    RuntimeMediaReference planless = pdf;
    planless.pdfProcessingPlan.reset();
    EXPECT_NE(payload("", {swallowing}), payload("", {image, planless}));
}

TEST(PLOVENRequestFingerprintTests, DigestFormCheck) {
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    // Upper case passes. Lengths 63 and 65 fail, and a g is tried at both ends so that a check of
    // only part of the string is caught.
    const std::pair<std::string, bool> cases[] = {
        {digestA, true},
        {upper, true},
        {std::string(64, 'f'), true},
        {digestA.substr(1), false},
        {digestA + "0", false},
        {"g" + digestA.substr(1), false},
        {digestA.substr(0, 63) + "g", false},
        {digestA.substr(0, 62) + "\u00E9", false},  // 64 bytes, one character not ASCII
        {"", false},
        {digestA.substr(0, 63) + " ", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(PLOVENRequestFingerprint::isValidSHA256(text), valid) << text;
}

}  // namespace ploven::plovenRequestFingerprintTests
