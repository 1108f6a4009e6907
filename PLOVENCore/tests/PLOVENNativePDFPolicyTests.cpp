/*
 * Checks that native PDF input is supported only for one exact pair of model identifier and
 * revision, compared case-sensitively, with the revision equal to the one in PLOVENQwen4Policy.
 */
#include "PLOVENCore/RequestAssembly/PLOVENNativePDFPolicy.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace ploven::plovenNativePDFPolicyTests {

TEST(PLOVENNativePDFPolicyTests, OnlyThePinnedIdentityIsSupported) {
    const std::string revision(PLOVENNativePDFPolicy::revision);
    EXPECT_EQ(PLOVENNativePDFPolicy::modelID, "CM-QWEN4-35B-A3B-4B");
    EXPECT_EQ(PLOVENNativePDFPolicy::revision, PLOVENQwen4Policy::revision);
    // A build without a pinned revision supports nothing, not even an empty revision.
    EXPECT_EQ(PLOVENNativePDFPolicy::supports(PLOVENNativePDFPolicy::modelID, revision), !revision.empty());
    EXPECT_FALSE(PLOVENNativePDFPolicy::supports(PLOVENNativePDFPolicy::modelID, ""));

    // If no revision is pinned, 40 letters are used instead, so there is still an uppercase text
    // to try.
    std::string upper = revision.empty() ? std::string(40, 'a') : revision;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A revision made of digits alone is unchanged in upper case and would be the supported value
    // itself, so the check is skipped then.
    if (upper != revision) {
        EXPECT_FALSE(PLOVENNativePDFPolicy::supports(PLOVENNativePDFPolicy::modelID, upper));
    }
    EXPECT_FALSE(PLOVENNativePDFPolicy::supports(PLOVENNativePDFPolicy::modelID, std::string(40, '0')));
    EXPECT_FALSE(PLOVENNativePDFPolicy::supports("cm-qwen4-35b-a3b-4b", revision));
    EXPECT_FALSE(PLOVENNativePDFPolicy::supports("CM-OTHER", revision));
}

}  // namespace ploven::plovenNativePDFPolicyTests
