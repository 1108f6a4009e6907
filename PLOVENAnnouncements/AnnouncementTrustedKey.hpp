#pragma once

// A public key the application trusts for the feed's signature: the key id a signed manifest names, and
// the raw 32-byte Ed25519 public key. Keys are built into the application, never downloaded.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

struct AnnouncementTrustedKey {
    std::string keyID;
    std::array<std::uint8_t, 32> publicKey{};

    // Standard Base64 with padding, nothing outside its alphabet; it must give exactly 32 bytes.
    // Throws AnnouncementDecodingError::invalid("public key must be 32 bytes base64").
    static AnnouncementTrustedKey fromBase64(std::string keyID, std::string_view publicKeyBase64);
    // A key file: a JSON object with the texts "algorithm" ("Ed25519"), "keyID" and "publicKey"; other
    // members are ignored. Throws invalid("public key file malformed") or the Base64 error above.
    static AnnouncementTrustedKey fromPublicKeyFile(const std::vector<std::uint8_t>& bytes);

    friend bool operator==(const AnnouncementTrustedKey&, const AnnouncementTrustedKey&) = default;
};

}  // namespace ploven
