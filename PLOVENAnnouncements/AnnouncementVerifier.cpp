/*
 * Decides whether a feed manifest may be trusted and whether it may replace the one accepted
 * before. Verification finds the key by the id in the signature, rebuilds the canonical bytes from
 * the raw document and checks the Ed25519 signature over them. The replay check is a separate
 * static step that looks at no signature, so it has to come after verification. Both steps report
 * by throwing; a plain return means acceptance.
 */
#include "PLOVENAnnouncements/AnnouncementVerifier.hpp"

#include "PLOVENAnnouncements/AnnouncementJSON.hpp"
#include "PLOVENAnnouncements/AnnouncementManifestDecoder.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace ploven {

namespace {

std::string openSSLError(const char* what) {
    // Takes the oldest queued error. The rest of the thread's queue is then emptied, so that a
    // later failure does not report leftovers from this one.
    const unsigned long code = ERR_get_error();
    char text[256] = "no further detail";
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return std::string(what) + ": " + text;
}

}  // namespace

AnnouncementVerificationError AnnouncementVerificationError::untrustedKey(const std::string& keyID) {
    return {Kind::untrustedKey, "signature key " + keyID + " is not trusted"};
}

AnnouncementVerificationError AnnouncementVerificationError::unsignedManifest() {
    return {Kind::unsignedManifest, "manifest carries no signature"};
}

AnnouncementVerificationError AnnouncementVerificationError::invalidSignature() {
    return {Kind::invalidSignature, "signature does not match the manifest bytes"};
}

AnnouncementVerificationError AnnouncementVerificationError::canonicalisationFailed() {
    return {Kind::canonicalisationFailed, "manifest could not be canonicalised"};
}

AnnouncementVerificationError AnnouncementVerificationError::replayed(std::int64_t feedRevision,
                                                                      std::int64_t acceptedRevision) {
    return {Kind::replayed, "feed revision " + std::to_string(feedRevision) +
                                " replays an earlier feed (last accepted revision " + std::to_string(acceptedRevision) + ")"};
}

std::vector<std::uint8_t> AnnouncementCanonicaliser::canonicalBytes(std::span<const std::uint8_t> signedDocument) {
    Json document = parseAnnouncementJSON(
        std::string_view(reinterpret_cast<const char*>(signedDocument.data()), signedDocument.size()));
    // Only an object has members to remove, so arrays and plain values are refused before the
    // erase.
    if (!document.is_object()) throw AnnouncementVerificationError::canonicalisationFailed();
    // A document cannot contain a signature over itself, so the member is left out:
    // {"b":1,"signature":"x","a":2} becomes {"a":2,"b":1}. Only the top level is touched; a nested
    // "signature" stays part of the signed text. A document without the member passes through this
    // step unchanged.
    document.erase("signature");
    const std::string text = canonicalAnnouncementText(document);
    return {text.begin(), text.end()};
}

bool verifyEd25519(std::span<const std::uint8_t, 32> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t, 64> signature) {
    // Declared before the context, so the context that uses the key is destroyed first.
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()), &EVP_PKEY_free);
    if (!key) throw AnnouncementCryptoError(openSSLError("the Ed25519 public key could not be built"));
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument is null because Ed25519 does its own hashing and OpenSSL takes no
    // separate digest for it. For the same reason the message is passed whole in one call below,
    // not in pieces.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        throw AnnouncementCryptoError(openSSLError("the Ed25519 verification could not start"));
    }
    // 1 is a valid signature; 0 a wrong one, and a value below 0 one the library could not read (a
    // point off the curve): both are no valid signature.
    const int result = EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size());
    // A rejected signature can leave entries in the thread's error queue; without this, a later
    // openSSLError could report them as its own cause.
    ERR_clear_error();
    return result == 1;
}

void AnnouncementVerifier::verify(const AnnouncementManifest& manifest) const {
    if (!manifest.signature) throw AnnouncementVerificationError::unsignedManifest();
    const AnnouncementSignature& signature = *manifest.signature;
    // The id picks the key, and no other key is tried when its signature check fails: a known id
    // with a wrong signature ends as invalidSignature, not untrustedKey.
    const auto key = std::find_if(trustedKeys_.begin(), trustedKeys_.end(),
                                  [&](const AnnouncementTrustedKey& candidate) { return candidate.keyID == signature.keyID; });
    if (key == trustedKeys_.end()) throw AnnouncementVerificationError::untrustedKey(signature.keyID);
    // Starts from the received bytes, not from the decoded fields, so the signature also covers
    // members the decoded manifest does not carry.
    const std::vector<std::uint8_t> canonical = AnnouncementCanonicaliser::canonicalBytes(manifest.rawData);
    if (!verifyEd25519(key->publicKey, canonical, signature.value)) throw AnnouncementVerificationError::invalidSignature();
}

AnnouncementManifest AnnouncementVerifier::decodeAndVerify(std::span<const std::uint8_t> data) const {
    // Decoding has to come first because it supplies the signature and its key id. Its errors
    // therefore surface before any trust error, and the manifest leaves this method only after
    // verify has returned.
    AnnouncementManifest manifest = AnnouncementManifestDecoder::decode(data);
    verify(manifest);
    return manifest;
}

void AnnouncementVerifier::refuseReplay(const AnnouncementManifest& manifest, std::optional<std::int64_t> acceptedRevision,
                                        const AnnouncementManifest* accepted) {
    // With no accepted revision there is nothing to replay, so a first feed passes at any
    // revision.
    if (!acceptedRevision || manifest.feedRevision > *acceptedRevision) return;
    // Of the accepted revision, with nothing held to compare it with (the kept feed did not read
    // back): taken as that feed again.
    const bool held = accepted != nullptr && accepted->feedRevision == manifest.feedRevision;
    if (manifest.feedRevision == *acceptedRevision && !held) return;
    // The held test comes first and keeps a null `accepted` from being dereferenced. Canonical
    // forms are compared, so a copy of the same revision with another layout or a new signature
    // still counts as the same feed. With revision 5 accepted and held, an incoming 5 with one
    // changed value throws, and so does an incoming 3.
    const bool sameFeedAgain = held && AnnouncementCanonicaliser::canonicalBytes(accepted->rawData) ==
                                           AnnouncementCanonicaliser::canonicalBytes(manifest.rawData);
    if (!sameFeedAgain) throw AnnouncementVerificationError::replayed(manifest.feedRevision, *acceptedRevision);
}

}  // namespace ploven
