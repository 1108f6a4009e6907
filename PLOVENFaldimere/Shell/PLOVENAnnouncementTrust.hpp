#pragma once

// The public keys the application trusts for the announcement feed: part of the build, never downloaded,
// never read from the user's files. The build holds one key, whose id and Base64 text are build settings;
// a text that is not Base64 of 32 bytes gives no key, and then no feed verifies.

#include "PLOVENAnnouncements/AnnouncementTrustedKey.hpp"

#include <string_view>
#include <vector>

namespace ploven {

struct PLOVENAnnouncementTrust {
    static const std::string_view builtInKeyID;
    static const std::string_view builtInPublicKeyBase64;

    // Built on every read from the built-in key.
    static std::vector<AnnouncementTrustedKey> trustedKeys();
    // The list a key id and Base64 text give: that key, or none when the text does not construct one.
    static std::vector<AnnouncementTrustedKey> trustedKeys(std::string_view keyID, std::string_view publicKeyBase64);
};

}  // namespace ploven
