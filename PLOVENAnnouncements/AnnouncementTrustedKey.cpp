#include "PLOVENAnnouncements/AnnouncementTrustedKey.hpp"

#include "PLOVENAnnouncements/AnnouncementDecodingError.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <optional>

namespace ploven {

namespace {

constexpr std::string_view publicKeySizeMessage = "public key must be 32 bytes base64";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict standard Base64: groups of four, padding only at the end, no other character.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            int value = 0;
            if (j >= 4 - static_cast<std::size_t>(padding)) {
                if (c != '=') return std::nullopt;
            } else if ((value = sextet(c)) < 0) {
                return std::nullopt;
            }
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(group));
    }
    return bytes;
}

}  // namespace

AnnouncementTrustedKey AnnouncementTrustedKey::fromBase64(std::string keyID, std::string_view publicKeyBase64) {
    const auto bytes = decodeBase64(publicKeyBase64);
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
        json = parseJSON(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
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
    return fromBase64(std::move(keyID), text("publicKey"));
}

}  // namespace ploven
