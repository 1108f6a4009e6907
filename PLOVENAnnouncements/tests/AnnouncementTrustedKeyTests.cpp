/*
 * Checks how a trusted key is read, from a base64 text and from a JSON key file, and how decoding
 * errors describe themselves. errorOf runs a call and returns the error's text, so a refusal is
 * compared by its exact wording. One sample key serves the accepting cases of both readers.
 */
#include "PLOVENAnnouncements/AnnouncementDecodingError.hpp"
#include "PLOVENAnnouncements/AnnouncementTrustedKey.hpp"

#include <gtest/gtest.h>

namespace ploven::announcementTrustedKeyTests {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Catches decoding errors only; any other exception passes through and fails the test.
std::string errorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const AnnouncementDecodingError& error) {
        return error.what();
    }
    return "no error";
}

// 32 bytes 0x00..0x1f.
constexpr std::string_view key32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

}  // namespace

TEST(AnnouncementTrustedKey, AcceptsExactlyThirtyTwoBytesOfStrictBase64) {
    const auto key = AnnouncementTrustedKey::fromBase64("ploven-feed-2026-01", key32);
    EXPECT_EQ(key.keyID, "ploven-feed-2026-01");
    // Each byte of the sample equals its index, so a shifted or swapped byte would show.
    for (std::size_t i = 0; i < key.publicKey.size(); ++i) EXPECT_EQ(key.publicKey[i], i);

    // One text covers both faults: a caller cannot tell a wrong length from wrong base64.
    const std::string refused = "public key must be 32 bytes base64";
    for (const std::string_view bad : {
             std::string_view("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="),     // 31 bytes
             std::string_view("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gIQ=="),  // 34 bytes
             std::string_view("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"),      // no padding
             std::string_view(" AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="),    // white space
             std::string_view("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd-h8="),     // URL alphabet
             std::string_view("AAECAwQFBgcICQoLDA0ODx=REhMUFRYXGBkaGxwdHh8="),     // padding inside
             std::string_view("")}) {
        EXPECT_EQ(errorOf([&] { AnnouncementTrustedKey::fromBase64("k", bad); }), refused) << bad;
    }
}

TEST(AnnouncementTrustedKey, KeyFilesNameTheAlgorithmTheIdAndTheKey) {
    // The additional member "note" is ignored, and the result equals the key built directly from
    // the same ID and text.
    const auto key = AnnouncementTrustedKey::fromPublicKeyFile(
        bytes(R"({"algorithm":"Ed25519","keyID":"feed-key","publicKey":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=","note":1})"));
    EXPECT_EQ(key, AnnouncementTrustedKey::fromBase64("feed-key", key32));
    // Text that is not JSON, a top-level array, another algorithm, no algorithm and an ID that is
    // not a string all count as malformed. The last three also hold a key that is too short, so
    // their text shows that the other members are judged before the key's length.
    for (const char* bad : {"not json", "[]", R"({"algorithm":"RSA","keyID":"k","publicKey":"AA=="})",
                            R"({"keyID":"k","publicKey":"AA=="})", R"({"algorithm":"Ed25519","keyID":7,"publicKey":"AA=="})"}) {
        EXPECT_EQ(errorOf([&] { AnnouncementTrustedKey::fromPublicKeyFile(bytes(bad)); }), "public key file malformed") << bad;
    }
    // Here the members are in order and "AA==" decodes to a single byte, so the error is the one
    // about the key itself.
    EXPECT_EQ(errorOf([] { AnnouncementTrustedKey::fromPublicKeyFile(bytes(R"({"algorithm":"Ed25519","keyID":"k","publicKey":"AA=="})")); }),
              "public key must be 32 bytes base64");
}

TEST(AnnouncementDecodingError, DescriptionsAreTheReportedTexts) {
    EXPECT_STREQ(AnnouncementDecodingError::oversized(600000).what(), "feed exceeds 524288 bytes (600000)");
    EXPECT_STREQ(AnnouncementDecodingError::notAnObject().what(), "top-level JSON value must be an object");
    // Errors compare by content, so two built separately from the same text are equal.
    EXPECT_EQ(AnnouncementDecodingError::invalid("x"), AnnouncementDecodingError::invalid("x"));
    EXPECT_FALSE(AnnouncementDecodingError::invalid("x") == AnnouncementDecodingError::invalid("y"));
}

}  // namespace ploven::announcementTrustedKeyTests
