/*
 * Checks that the build offers one trusted announcement key and that unusable key text yields an
 * empty list.
 */
#include "PLOVENFaldimere/Shell/PLOVENAnnouncementTrust.hpp"

#include <gtest/gtest.h>

namespace ploven::plovenAnnouncementTrustTests {

TEST(PLOVENAnnouncementTrust, TheBuildTrustsOneKeyTheSameOnEveryRead) {
    const auto keys = PLOVENAnnouncementTrust::trustedKeys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys, PLOVENAnnouncementTrust::trustedKeys());
    EXPECT_EQ(keys.front().keyID.size(), 19u);
    EXPECT_EQ(keys.front().keyID.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos);
    // Base64 writes 32 bytes as 44 characters: 30 bytes give 40, and the last two give four with
    // padding.
    EXPECT_EQ(PLOVENAnnouncementTrust::builtInPublicKeyBase64.size(), 44u);
}

TEST(PLOVENAnnouncementTrust, AKeyTextThatIsNotThirtyTwoBytesGivesNoKey) {
    EXPECT_TRUE(PLOVENAnnouncementTrust::trustedKeys("ploven-feed-2026-01", "not base64").empty());
    // Valid Base64, but it decodes to three bytes, so the length has to reject it.
    EXPECT_TRUE(PLOVENAnnouncementTrust::trustedKeys("ploven-feed-2026-01", "AAAA").empty());
}

}  // namespace ploven::plovenAnnouncementTrustTests
