/*
 * Builds a trusted key either from its Base64 text or from a JSON key file. The file route only
 * checks the structure and the algorithm, then hands the key text to the Base64 route, so the
 * 32-byte rule is enforced in one place.
 */
#include "PLOVENAnnouncements/AnnouncementTrustedKey.hpp"

#include "PLOVENAnnouncements/AnnouncementBase64.hpp"
#include "PLOVENAnnouncements/AnnouncementDecodingError.hpp"
#include "PLOVENAnnouncements/AnnouncementJSON.hpp"

#include <optional>

namespace ploven {

namespace {

constexpr std::string_view publicKeySizeMessage = "public key must be 32 bytes base64";

}  // namespace

AnnouncementTrustedKey AnnouncementTrustedKey::fromBase64(std::string keyID, std::string_view publicKeyBase64) {
    const auto bytes = decodeStrictBase64(publicKeyBase64);
    // The size test also guards the copy below, which writes into a fixed array of 32 bytes.
    if (!bytes || bytes->size() != 32) throw AnnouncementDecodingError::invalid(std::string(publicKeySizeMessage));
    AnnouncementTrustedKey key;
    key.keyID = std::move(keyID);
    std::copy(bytes->begin(), bytes->end(), key.publicKey.begin());
    return key;
}

AnnouncementTrustedKey AnnouncementTrustedKey::fromPublicKeyFile(const std::vector<std::uint8_t>& bytes) {
    const auto malformed = [] { return AnnouncementDecodingError::invalid("public key file malformed"); };
    Json json;
    try {
        json = parseAnnouncementJSON(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const std::exception&) {
        throw malformed();
    }
    if (!json.is_object()) throw malformed();
    const auto text = [&](const char* name) -> std::string {
        const auto found = json.find(name);
        if (found == json.end() || !found->is_string()) throw malformed();
        return found->get<std::string>();
    };
    if (text("algorithm") != "Ed25519") throw malformed();
    std::string keyID = text("keyID");
    // Stands outside the try block, so a bad key text keeps its own Base64 message.
    return fromBase64(std::move(keyID), text("publicKey"));
}

}  // namespace ploven
