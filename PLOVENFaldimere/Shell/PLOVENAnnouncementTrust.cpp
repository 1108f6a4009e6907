/*
 * Turns the key id and Base64 text compiled into the build into a list of trusted keys. The form
 * without arguments passes the built-in constants to the other one, which does the decoding, so
 * any other pair of texts takes the same path.
 */
#include "PLOVENFaldimere/Shell/PLOVENAnnouncementTrust.hpp"

#include "PLOVENAnnouncements/AnnouncementDecodingError.hpp"
#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"

namespace ploven {

const std::string_view PLOVENAnnouncementTrust::builtInKeyID = PLOVEN_ANNOUNCEMENT_KEY_ID;
const std::string_view PLOVENAnnouncementTrust::builtInPublicKeyBase64 = PLOVEN_ANNOUNCEMENT_PUBLIC_KEY;

std::vector<AnnouncementTrustedKey> PLOVENAnnouncementTrust::trustedKeys() {
    return trustedKeys(builtInKeyID, builtInPublicKeyBase64);
}

std::vector<AnnouncementTrustedKey> PLOVENAnnouncementTrust::trustedKeys(std::string_view keyID,
                                                                         std::string_view publicKeyBase64) {
    std::vector<AnnouncementTrustedKey> keys;
    try {
        // Only a decoding error becomes an empty list; other exceptions reach the caller.
        keys.push_back(AnnouncementTrustedKey::fromBase64(std::string(keyID), publicKeyBase64));
    } catch (const AnnouncementDecodingError&) {
        // No key: every feed is then refused as coming from an untrusted key.
        logIgnoredFailure(*applicationLogger(announcementsLogCategory), "Reading the announcements' public key", spdlog::level::warn);
    }
    return keys;
}

}  // namespace ploven
