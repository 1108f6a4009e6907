/*
 * Follows a feed through signing and checking: the Ed25519 primitive, the canonical form that is
 * signed, the verifier's choice of key, and the replay rule applied to a decoded manifest. Most
 * cases sign the fixture document with a fresh SigningKey, alter the text or the trusted keys, and
 * compare the text that outcome returns. The signature covers the canonical bytes and not the text
 * as sent, so changes of layout must pass while a change to a value must fail.
 */
#include "PLOVENAnnouncements/AnnouncementDecodingError.hpp"
#include "PLOVENAnnouncements/AnnouncementManifestDecoder.hpp"
#include "PLOVENAnnouncements/AnnouncementVerifier.hpp"
#include "PLOVENAnnouncements/tests/AnnouncementSigningTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace ploven::announcementVerifierTests {
namespace {

using announcementSigningTesting::bytes;
using announcementSigningTesting::fixture;
using announcementSigningTesting::SigningKey;

// Reads two digits at a time, so "af82" gives the bytes 0xaf and 0x82. An empty text gives an
// empty vector, as the first vector's message needs, and a single digit left at the end is
// dropped.
std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> result;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        result.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return result;
}

// The outcome of decoding and verifying `document` with `keys`: "verified" or the error's text.
std::string outcome(const std::string& document, const std::vector<AnnouncementTrustedKey>& keys) {
    // Catches every standard exception, because decoding and verification fail with different
    // types and the tests compare only the text.
    try {
        AnnouncementVerifier(keys).decodeAndVerify(bytes(document));
    } catch (const std::exception& error) {
        return error.what();
    }
    return "verified";
}

// Changes the first occurrence only. It throws when the text is absent, since a replacement that
// did nothing would leave the document unaltered and the case would test something else.
std::string replace(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no " + std::string(from) + " in the document");
    return text.replace(at, from.size(), to);
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text. Otherwise replacing "/" with "\/" would find
    // the slash it had just written and never end.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

constexpr const char* keyID = "ploven-feed-2026-01";

}  // namespace

TEST(AnnouncementVerifier, Ed25519MatchesTheKnownAnswersOfRFC8032) {
    struct Vector {
        const char* secret;
        const char* publicKey;
        const char* message;
        const char* signature;
    };
    for (const Vector& vector : {
             Vector{"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
                    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
                    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
             Vector{"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
                    "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
                    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
             Vector{"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
                    "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
                    "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
         }) {
        const auto secret = hex(vector.secret);
        const auto publicKeyBytes = hex(vector.publicKey);
        const auto message = hex(vector.message);
        // Not const, because single bits of it are flipped below.
        auto signature = hex(vector.signature);
        std::array<std::uint8_t, 32> publicKey{};
        std::copy(publicKeyBytes.begin(), publicKeyBytes.end(), publicKey.begin());
        // Views the bytes of the signature rather than a copy, so the flips below are seen through
        // it without building it again.
        const std::span<std::uint8_t, 64> signatureSpan(signature.data(), 64);

        EXPECT_TRUE(verifyEd25519(publicKey, message, signatureSpan)) << vector.signature;
        // The test's own signer is the same scheme: its key and signature agree with the vector.
        const SigningKey signer(std::span<const std::uint8_t, 32>(secret.data(), 32));
        EXPECT_EQ(signer.publicKey(), publicKey);
        // Ed25519 signatures are deterministic: the same key and message give the same 64 bytes,
        // so the result can be compared byte by byte and not merely verified.
        const auto own = signer.sign(message);
        EXPECT_TRUE(std::equal(own.begin(), own.end(), signature.begin()));

        // Even the empty message changes, as it becomes one zero byte.
        auto longer = message;
        longer.push_back(0);
        EXPECT_FALSE(verifyEd25519(publicKey, longer, signatureSpan));
        signature[10] ^= 0x01;
        EXPECT_FALSE(verifyEd25519(publicKey, message, signatureSpan));
        // The second XOR restores the bit, so the last check fails because of the public key
        // alone.
        signature[10] ^= 0x01;
        publicKey[0] ^= 0x01;
        EXPECT_FALSE(verifyEd25519(publicKey, message, signatureSpan));
    }
}

TEST(AnnouncementCanonicaliser, GivesTheGoldenBytesForEveryLayoutOfTheDocument) {
    const std::string document = fixture("signed-feed.json");
    const std::vector<std::uint8_t> golden = bytes(fixture("signed-feed.canonical"));
    const Json parsed = Json::parse(document);
    Json reordered = Json::object();
    std::vector<std::string> keys;
    for (const auto& member : parsed.items()) keys.push_back(member.key());
    // Assigns the top-level members from last to first; the objects inside are taken over as they
    // are.
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) reordered[*key] = parsed[*key];

    for (const std::string& layout : {
             document,
             parsed.dump(),
             parsed.dump(7),
             reordered.dump(1),
             replaceAll(document, "/", "\\/"),
             replace(document, "PLOVEN 2.0", "\\u0050LOVEN 2\\u002e0"),
             replace(document, "caf\\u00e9", "caf\xc3\xa9"),
             SigningKey().signedDocument(document, keyID),
         }) {
        EXPECT_EQ(AnnouncementCanonicaliser::canonicalBytes(bytes(layout)), golden) << layout;
    }
}

TEST(AnnouncementCanonicaliser, RefusesWhatHasNoSingleReading) {
    // Each exception type gets its own word, so a case shows which stage refused: the
    // canonicaliser, the JSON reader or the JSON writer.
    const auto refusal = [](const std::string& text) -> std::string {
        try {
            AnnouncementCanonicaliser::canonicalBytes(bytes(text));
        } catch (const AnnouncementVerificationError& error) {
            return error.what();
        } catch (const JSONDecodingError&) {
            return "not read";
        } catch (const JSONEncodingError&) {
            return "not written";
        }
        return "canonical";
    };
    // Only an object can be canonicalised; an array or a string is read without trouble and then
    // refused.
    EXPECT_EQ(refusal(R"([{"a":1}])"), "manifest could not be canonicalised");
    EXPECT_EQ(refusal(R"("text")"), "manifest could not be canonicalised");
    // A repeated key is refused at any depth, as two readers might each keep a different one of
    // its values.
    EXPECT_EQ(refusal(R"({"a":1,"a":2})"), "not read");
    EXPECT_EQ(refusal(R"({"a":{"b":[{"c":1,"c":1}]}})"), "not read");
    // Numbers with a fraction or an exponent can be read but not written, even 1e2, whose value is
    // whole. Integers alone have a canonical form.
    EXPECT_EQ(refusal(R"({"a":1.5})"), "not written");
    EXPECT_EQ(refusal(R"({"a":1e2})"), "not written");
    // Just the top-level signature is removed. A member of that name further inside is ordinary
    // content, and the check on "z" below shows it kept.
    EXPECT_EQ(refusal(R"({"a":{"signature":1},"signature":{"x":1}})"), "canonical");
    // White space goes, the signature goes and the members come out sorted by name.
    EXPECT_EQ(AnnouncementCanonicaliser::canonicalBytes(bytes(R"({ "schemaVersion" : 1, "items" : [ ], "signature" : { "algorithm" : "Ed25519" }, "feedRevision" : 3 })")),
              bytes(R"({"feedRevision":3,"items":[],"schemaVersion":1})"));
    // Negative zero is written as 0, so the two spellings give the same bytes.
    EXPECT_EQ(AnnouncementCanonicaliser::canonicalBytes(bytes(R"({"a":{"signature":-0,"z":-12}})")),
              bytes(R"({"a":{"signature":0,"z":-12}})"));
    // Control characters keep an escape, the short one where JSON has it and lower-case hex
    // otherwise. The byte 0x7f and the accented letter are written raw, and the slash loses its
    // backslash.
    EXPECT_EQ(AnnouncementCanonicaliser::canonicalBytes(bytes(R"({"a":"\u001F\b\f\u007f\u00e9\/"})")),
              bytes("{\"a\":\"\\u001f\\b\\f\x7f\xc3\xa9/\"}"));
}

TEST(AnnouncementVerifier, AcceptsOnlyTheDocumentTheTrustedKeySigned) {
    const SigningKey key;
    const std::vector<AnnouncementTrustedKey> trusted{key.trustedKey(keyID)};
    const std::string document = fixture("signed-feed.json");
    const std::string signedDocument = key.signedDocument(document, keyID);
    EXPECT_EQ(outcome(signedDocument, trusted), "verified");

    // Layouts the signature does not cover, made after signing.
    const std::string moved = replace(replace(signedDocument, "\"schemaVersion\": 1,", ""), "\"generatedAt\"",
                                      "\"schemaVersion\": 1, \"generatedAt\"");
    // The changes are new indentation, escaped slashes, a letter written as an escape, and
    // schemaVersion moved to stand before generatedAt. None of them alters the canonical bytes.
    for (const std::string& layout : {Json::parse(signedDocument).dump(3), replaceAll(signedDocument, "/", "\\/"),
                                      replace(signedDocument, "Read more", "R\\u0065ad more"), moved}) {
        EXPECT_EQ(outcome(layout, trusted), "verified") << layout;
    }

    // One character of a value changed.
    const std::string invalid = "signature does not match the manifest bytes";
    // The pair ending in 993 and 992 needs exact integers: 9007199254740993 is 2^53 + 1, which a
    // double cannot hold and rounds to 9007199254740992. A reader that went through double would
    // see no change here.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"PLOVEN 2.0 is here", "PLOVEN 2.1 is here"},
             {"Faster loading", "Faster Loading"},
             {"2026-03-01T10:00:00Z", "2026-03-01T10:00:01Z"},
             {"00112233445566778899AABB", "00112233445566778899AABC"},
             {"9007199254740993", "9007199254740992"},
             {"\"high\"", "\"low\""},
         }) {
        EXPECT_EQ(outcome(replace(signedDocument, from, to), trusted), invalid) << from;
    }
    // The decoder lower-cases digests; the signature covers them as written.
    EXPECT_EQ(outcome(replace(signedDocument, "AABBCCDDEEFF", "aabbccddeeff"), trusted), invalid);

    // Another well-formed signature value for the same key and the same bytes.
    const auto other = key.sign(bytes("something else"));
    EXPECT_EQ(outcome(SigningKey::withSignature(document, keyID, other), trusted), invalid);

    // A key written twice is refused before any signature is looked at.
    EXPECT_EQ(outcome(replace(signedDocument, "\"id\": \"maintenance\",", "\"id\": \"maintenance\", \"id\": \"launch-note\","), trusted),
              "malformed JSON");
}

TEST(AnnouncementVerifier, UsesOnlyTheFirstTrustedKeyOfTheSignaturesID) {
    const SigningKey key;
    const SigningKey stranger;
    const std::string signedDocument = key.signedDocument(fixture("signed-feed.json"), keyID);

    // The lookup stops at the first entry with the signature's ID. The right key stands second
    // under the same ID and is not tried.
    EXPECT_EQ(outcome(signedDocument, {stranger.trustedKey(keyID), key.trustedKey(keyID)}),
              "signature does not match the manifest bytes");
    // An entry with another ID is passed over, and the stranger's key behind the match does no
    // harm.
    EXPECT_EQ(outcome(signedDocument, {stranger.trustedKey("other"), key.trustedKey(keyID), stranger.trustedKey(keyID)}),
              "verified");
    // IDs are compared with case, so the right key under an upper-case ID does not count.
    EXPECT_EQ(outcome(signedDocument, {key.trustedKey("PLOVEN-FEED-2026-01")}),
              "signature key ploven-feed-2026-01 is not trusted");
    // With an empty list no key is trusted, and the error is the same as for an unknown ID.
    EXPECT_EQ(outcome(signedDocument, {}), "signature key ploven-feed-2026-01 is not trusted");
    EXPECT_EQ(outcome(fixture("signed-feed.json"), {key.trustedKey(keyID)}), "manifest carries no signature");

    // A manifest built in memory whose bytes are not an object.
    AnnouncementManifest manifest = AnnouncementManifestDecoder::decode(bytes(signedDocument));
    // The decoded fields, signature included, stay as they were and only the raw bytes change. The
    // error therefore shows that verify canonicalises rawData and refuses when it is not an
    // object.
    manifest.rawData = bytes("[1]");
    try {
        AnnouncementVerifier({key.trustedKey(keyID)}).verify(manifest);
        ADD_FAILURE() << "verified";
    } catch (const AnnouncementVerificationError& error) {
        EXPECT_EQ(error, AnnouncementVerificationError::canonicalisationFailed());
    }
}

TEST(AnnouncementVerifier, RefusesAnOlderOrADifferentFeedOfTheAcceptedRevisionAsAReplay) {
    const SigningKey key;
    // Builds the smallest feed the tests need, so two manifests differ only in revision, title and
    // the signature that follows from them. Decoding does not verify anything, and the replay
    // check needs no verifier either.
    const auto manifestOf = [&](std::int64_t revision, const std::string& title) {
        const std::string document = R"({"schemaVersion":1,"feedRevision":)" + std::to_string(revision) +
                                     R"(,"generatedAt":"2026-03-01T09:00:00Z","items":[{"id":"a","revision":1,"publishedAt":"2026-03-01T10:00:00Z","title":")" +
                                     title + "\"}]}";
        return AnnouncementManifestDecoder::decode(bytes(key.signedDocument(document, keyID)));
    };
    const AnnouncementManifest accepted = manifestOf(5, "Hello");
    // Writes the accepted feed out again with an indent of two, which gives different raw bytes
    // with the same canonical form.
    const AnnouncementManifest sameAgain = AnnouncementManifestDecoder::decode(bytes(Json::parse(accepted.rawData).dump(2)));
    // The revision is the last one accepted, or none before the first feed. The held manifest is
    // the feed to compare with, or null when there is none.
    const auto refusal = [&](const AnnouncementManifest& manifest, std::optional<std::int64_t> revision,
                             const AnnouncementManifest* held) -> std::string {
        try {
            AnnouncementVerifier::refuseReplay(manifest, revision, held);
        } catch (const AnnouncementVerificationError& error) {
            return error.what();
        }
        return "taken";
    };
    // A higher revision is taken whatever its content.
    EXPECT_EQ(refusal(manifestOf(6, "Newer"), 5, &accepted), "taken");
    EXPECT_EQ(refusal(manifestOf(1, "First"), std::nullopt, nullptr), "taken");
    EXPECT_EQ(refusal(sameAgain, 5, &accepted), "taken") << "the same feed in another layout";
    EXPECT_EQ(refusal(manifestOf(5, "Other"), 5, nullptr), "taken") << "nothing held to compare with";
    // A lower revision is refused by its number alone, so the result is the same with a held
    // manifest and without one.
    EXPECT_EQ(refusal(manifestOf(4, "Older"), 5, &accepted), "feed revision 4 replays an earlier feed (last accepted revision 5)");
    EXPECT_EQ(refusal(manifestOf(4, "Older"), 5, nullptr), "feed revision 4 replays an earlier feed (last accepted revision 5)");
    // An equal revision is decided by content: against the held feed another title makes it a
    // replay, though the number is the accepted one.
    EXPECT_EQ(refusal(manifestOf(5, "Other"), 5, &accepted), "feed revision 5 replays an earlier feed (last accepted revision 5)");
}

}  // namespace ploven::announcementVerifierTests
