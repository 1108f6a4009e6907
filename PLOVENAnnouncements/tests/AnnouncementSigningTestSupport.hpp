/*
 * Helpers that give tests a key pair and documents signed with it. SigningKey owns one OpenSSL
 * private key; signedDocument canonicalises a text, signs those bytes and splices the result in
 * through withSignature, while trustedKey hands out the matching public half under a chosen ID for
 * a verifier to hold. The fixture reader exists only in builds that define
 * PLOVEN_ANNOUNCEMENT_FIXTURES.
 */
#pragma once

// Feed documents signed at test time with a freshly generated Ed25519 key, as the publisher signs
// them: over the canonical form, the signature member then added to the text as sent.

#include "PLOVENAnnouncements/AnnouncementBase64.hpp"
#include "PLOVENAnnouncements/AnnouncementTrustedKey.hpp"
#include "PLOVENAnnouncements/AnnouncementVerifier.hpp"
#include "Platform/tests/BuildTreePath.hpp"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ploven::announcementSigningTesting {

inline std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

#ifdef PLOVEN_ANNOUNCEMENT_FIXTURES
// The fixture files of the feed library's tests.
inline std::string fixture(const std::string& name) {
    std::ifstream stream(platform::test::buildTreePath(PLOVEN_ANNOUNCEMENT_FIXTURES) / name, std::ios::binary);
    if (!stream) throw std::runtime_error("missing fixture " + name);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}
#endif

inline std::string base64(std::span<const std::uint8_t> data) {
    // Four characters for each started group of three bytes, plus one for the terminating NUL that
    // EVP_EncodeBlock writes. A 64-byte signature needs 4 * 22 + 1 = 89; the call returns 88,
    // without the NUL, and the resize drops it.
    std::string text(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(), static_cast<int>(data.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

class SigningKey {
public:
    // A new random key.
    SigningKey() : key_(nullptr, &EVP_PKEY_free) {
        EVP_PKEY* generated = nullptr;
        const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                               &EVP_PKEY_CTX_free);
        if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &generated) != 1) {
            throw std::runtime_error("no Ed25519 key");
        }
        // key_ takes ownership only once generation has succeeded. The context is freed on both
        // paths by its own pointer.
        key_.reset(generated);
    }
    // The key of a 32-byte secret seed.
    explicit SigningKey(std::span<const std::uint8_t, 32> seed)
        : key_(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), &EVP_PKEY_free) {
        if (!key_) throw std::runtime_error("no Ed25519 key from the seed");
    }

    std::array<std::uint8_t, 32> publicKey() const {
        std::array<std::uint8_t, 32> raw{};
        // In and out value: the buffer's capacity going in, the number of bytes written coming
        // out.
        std::size_t size = raw.size();
        EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &size);
        return raw;
    }

    AnnouncementTrustedKey trustedKey(const std::string& keyID) const { return {keyID, publicKey()}; }

    std::array<std::uint8_t, 64> sign(std::span<const std::uint8_t> message) const {
        std::array<std::uint8_t, 64> signature{};
        std::size_t size = signature.size();
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        // Ed25519 hashes internally, so the digest argument is null and the message goes through
        // the one-shot EVP_DigestSign rather than in pieces.
        if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(context.get(), signature.data(), &size, message.data(), message.size()) != 1) {
            throw std::runtime_error("Ed25519 signing failed");
        }
        return signature;
    }

    // `document` (an object's text) with a signature member over its canonical form added before its
    // closing brace, the rest of the text unchanged.
    std::string signedDocument(const std::string& document, const std::string& keyID) const {
        const auto signature = sign(AnnouncementCanonicaliser::canonicalBytes(bytes(document)));
        return withSignature(document, keyID, signature);
    }

    // Takes the signature from the caller, so a test can also attach one made over other bytes.
    static std::string withSignature(const std::string& document, const std::string& keyID,
                                     std::span<const std::uint8_t, 64> signature) {
        // The last brace closes the outer object, so {"a":1} becomes {"a":1,"signature":{...}} and
        // any line break after the brace stays. The leading comma needs an object with at least
        // one member, and the document must not have a signature member yet, because a repeated
        // key is refused on reading.
        const std::size_t close = document.rfind('}');
        return document.substr(0, close) + ",\"signature\":{\"algorithm\":\"Ed25519\",\"keyID\":\"" + keyID +
               "\",\"value\":\"" + base64(signature) + "\"}" + document.substr(close);
    }

private:
    // The deleter is a function pointer held in the object, so each constructor has to pass
    // EVP_PKEY_free along with the key.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

}  // namespace ploven::announcementSigningTesting
