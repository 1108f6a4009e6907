// Fuzzes the readers of the announcement feed: the strict manifest decoder, the canonical form the
// signature covers and the verifier over it, and the trusted-key file reader. Their documented errors
// are AnnouncementDecodingError, AnnouncementVerificationError, AnnouncementCryptoError and the JSON
// reader's and writer's.

#include "tools/Fuzz/FuzzHarness.hpp"

#include "PLOVENAnnouncements/AnnouncementDecodingError.hpp"
#include "PLOVENAnnouncements/AnnouncementManifestDecoder.hpp"
#include "PLOVENAnnouncements/AnnouncementVerifier.hpp"

int main(int argc, char** argv) {
    using namespace ploven;
    fuzz::FuzzReader reader;
    reader.name = "announcement-manifest";
    reader.maximumBytes = 600000;
    // The two long numbers are the largest signed 64-bit integer and the one after it, so
    // mutations reach both sides of the overflow check for integers.
    reader.dictionary = {"{", "}", "[", "]", ",", ":", "\"", "\\", "\\u", "\\/", "null", "true", "1.0", "1e2", "-1", "0",
                         "9223372036854775807", "9223372036854775808", "\"schemaVersion\":", "\"feedRevision\":",
                         "\"generatedAt\":", "\"items\":", "\"signature\":", "\"id\":", "\"revision\":", "\"publishedAt\":",
                         "\"expiresAt\":", "\"minimumAppVersion\":", "\"channels\":", "\"editions\":", "\"priority\":",
                         "\"title\":", "\"message\":", "\"image\":", "\"video\":", "\"link\":", "\"path\":", "\"mimeType\":",
                         "\"byteLength\":", "\"sha256\":", "\"altText\":", "\"label\":", "\"url\":", "\"algorithm\":",
                         "\"keyID\":", "\"value\":", "\"publicKey\":", "\"Ed25519\"", "\"2026-03-01T10:00:00Z\"",
                         "\"/media/\"", "..", "%2e", "\"https://example.com\"", "\xcc\x81", "\xf0\x9f\x98\x80"};
    // Built once and captured by reference; it outlives every run because fuzzMain is called
    // before main returns.
    const AnnouncementVerifier verifier({AnnouncementTrustedKey{"feed-key", {}}});
    reader.run = [&](std::string_view input, const fuzz::FuzzScratch&) {
        // A view of the input without a copy, valid only while the input is.
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        // Set between decoding and verification, so a manifest that decodes but fails its
        // signature check still counts as accepted.
        bool accepted = false;
        try {
            const AnnouncementManifest manifest = AnnouncementManifestDecoder::decode(bytes);
            accepted = true;
            verifier.verify(manifest);
        } catch (const AnnouncementDecodingError&) {
        } catch (const AnnouncementVerificationError&) {
        } catch (const AnnouncementCryptoError&) {
        } catch (const JSONDecodingError&) {
        } catch (const JSONEncodingError&) {
        }
        // Has its own try block so that the canonical form is also computed for input the strict
        // decoder refused. Its result does not affect the answer.
        try {
            (void)AnnouncementCanonicaliser::canonicalBytes(bytes);
        } catch (const AnnouncementVerificationError&) {
        } catch (const JSONDecodingError&) {
        } catch (const JSONEncodingError&) {
        }
        // The same bytes are now read as a key file. Only the decoding error is expected here; an
        // exception of another type leaves the function and is reported as a finding.
        try {
            (void)AnnouncementTrustedKey::fromPublicKeyFile({bytes.begin(), bytes.end()});
        } catch (const AnnouncementDecodingError&) {
        }
        return accepted;
    };
    return fuzz::fuzzMain(argc, argv, reader);
}
