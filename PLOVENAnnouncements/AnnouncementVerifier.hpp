#pragma once

// The feed's trust check: a manifest is trusted only when its Ed25519 signature, made with one of the
// keys built into the application, verifies over the manifest's canonical form, derived from the
// bytes as received: parsed, the top-level "signature" member removed, written again compactly with
// sorted keys. Layout, key order and the escaping of "/" then do not change the signature; every
// value does.

#include "PLOVENAnnouncements/AnnouncementManifest.hpp"
#include "PLOVENAnnouncements/AnnouncementTrustedKey.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace ploven {

class AnnouncementVerificationError final : public std::runtime_error {
public:
    enum class Kind { untrustedKey, unsignedManifest, invalidSignature, canonicalisationFailed, replayed };

    // "signature key <id> is not trusted".
    static AnnouncementVerificationError untrustedKey(const std::string& keyID);
    // "manifest carries no signature".
    static AnnouncementVerificationError unsignedManifest();
    // "signature does not match the manifest bytes".
    static AnnouncementVerificationError invalidSignature();
    // "manifest could not be canonicalised".
    static AnnouncementVerificationError canonicalisationFailed();
    // A verified feed older than the one accepted before, or of the same revision with other contents:
    // "feed revision 3 replays an earlier feed (last accepted revision 5)".
    static AnnouncementVerificationError replayed(std::int64_t feedRevision, std::int64_t acceptedRevision);

    Kind kind() const { return kind_; }

    friend bool operator==(const AnnouncementVerificationError& a, const AnnouncementVerificationError& b) {
        return a.kind_ == b.kind_ && std::string(a.what()) == b.what();
    }

private:
    AnnouncementVerificationError(Kind kind, const std::string& description)
        : std::runtime_error(description), kind_(kind) {}

    Kind kind_;
};

// A failure of the cryptography library itself (a key it cannot build), with its own text.
class AnnouncementCryptoError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct AnnouncementCanonicaliser {
    AnnouncementCanonicaliser() = delete;

    // Throws JSONDecodingError when the bytes do not read, canonicalisationFailed when the top level
    // is not an object, JSONEncodingError when a value has no canonical form.
    static std::vector<std::uint8_t> canonicalBytes(std::span<const std::uint8_t> signedDocument);
};

// Whether `signature` is a valid Ed25519 signature (RFC 8032) of `message` under the raw 32-byte
// `publicKey`. Throws AnnouncementCryptoError when the library cannot build the key.
bool verifyEd25519(std::span<const std::uint8_t, 32> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t, 64> signature);

class AnnouncementVerifier {
public:
    // When several keys share an id, the first is the one used; the others are never consulted.
    explicit AnnouncementVerifier(std::vector<AnnouncementTrustedKey> trustedKeys) : trustedKeys_(std::move(trustedKeys)) {}

    const std::vector<AnnouncementTrustedKey>& trustedKeys() const { return trustedKeys_; }

    // Returns when the signature verifies under a trusted key; throws AnnouncementVerificationError
    // (or the canonical form's and the library's own errors) otherwise.
    void verify(const AnnouncementManifest& manifest) const;
    // AnnouncementManifestDecoder::decode, then verify.
    AnnouncementManifest decodeAndVerify(std::span<const std::uint8_t> data) const;

    // A verified manifest is taken over only when it is newer than the feed accepted last
    // (`acceptedRevision`, the history's) or is that same feed again: of that revision and, when the
    // accepted manifest is held (`accepted`), of the same canonical form. Throws `replayed` otherwise,
    // so that an old signed feed served again cannot bring back what a later one withdrew.
    static void refuseReplay(const AnnouncementManifest& manifest, std::optional<std::int64_t> acceptedRevision,
                             const AnnouncementManifest* accepted);

private:
    std::vector<AnnouncementTrustedKey> trustedKeys_;
};

}  // namespace ploven
