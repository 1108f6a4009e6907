// The required documents and the integrity check of their packaged files.
#include "PLOVENFaldimere/Consent/PLOVENConsentPolicy.hpp"
#include "PLOVENFaldimere/tests/Consent/ConsentTestSupport.hpp"

#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace ploven::plovenConsentPolicyTests {

using consentTesting::LegalFolder;

TEST(PLOVENConsentPolicyTests, TheRequiredDocumentsAreTheLicenceThenThePrivacyNotice) {
    const auto& documents = PLOVENConsentPolicy::requiredDocuments();
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[0], (PLOVENConsentDocument{"eula", "PLOVEN End User Licence Agreement", "1.2",
                                                   "PLOVEN_End_User_Licence_Agreement", documents[0].sha256}));
    EXPECT_EQ(documents[1], (PLOVENConsentDocument{"privacy-notice", "PLOVEN Privacy Notice", "1.3",
                                                   "PLOVEN_Privacy_Notice", documents[1].sha256}));
    EXPECT_EQ(documents[0].acceptanceStatement(), "I have read and accept the PLOVEN End User Licence Agreement.");
    EXPECT_EQ(documents[1].acceptanceStatement(), "I acknowledge that I have read the PLOVEN Privacy Notice.");
    // The form follows the id, not the title.
    EXPECT_EQ((PLOVENConsentDocument{.id = "notice", .title = "Privacy Notice"}).acceptanceStatement(),
              "I have read and accept the Privacy Notice.");
    EXPECT_EQ((PLOVENConsentDocument{.id = "privacy-notice", .title = "Terms"}).acceptanceStatement(),
              "I acknowledge that I have read the Terms.");
}

// The digests built into the program are those of the files the build packages: a document changed
// without its digest would lock every user out of the application.
TEST(PLOVENConsentPolicyTests, ThePackagedFilesPassTheirCheckAndComeBackByteForByte) {
    // The programs find them one folder above their own.
    EXPECT_EQ(PLOVENConsentPolicy::packagedLegalFolder(), Locations::packagedResourcesFolder() / "Legal");
    for (const PLOVENConsentDocument& document : PLOVENConsentPolicy::requiredDocuments()) {
        const auto file = consentTesting::packagedLegalFolder() / (document.resourceName + ".pdf");
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        EXPECT_EQ(SHA256::hexOfFile(file), document.sha256) << document.id;
        const auto bytes = PLOVENConsentPolicy::verifiedDocumentBytes(document, consentTesting::packagedLegalFolder());
        ASSERT_TRUE(bytes) << document.id;
        EXPECT_EQ(bytes->size(), std::filesystem::file_size(file));
        EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 5), "%PDF-");
    }
}

TEST(PLOVENConsentPolicyTests, AnyDepartureFromTheExpectedBytesOrDigestTextYieldsNothing) {
    const LegalFolder folder;
    const PLOVENConsentDocument& eula = PLOVENConsentPolicy::endUserLicenceAgreement();
    const PLOVENConsentDocument& privacy = PLOVENConsentPolicy::privacyNotice();

    // A missing privacy notice leaves the licence agreement readable.
    std::filesystem::remove(folder.pdf(privacy));
    EXPECT_FALSE(PLOVENConsentPolicy::verifiedDocumentBytes(privacy, folder.path()));
    EXPECT_TRUE(PLOVENConsentPolicy::verifiedDocumentBytes(eula, folder.path()));

    // One byte changed.
    folder.damage(eula);
    EXPECT_FALSE(PLOVENConsentPolicy::verifiedDocumentBytes(eula, folder.path()));

    // The right digest in upper case is no match.
    const LegalFolder intact;
    PLOVENConsentDocument upper = eula;
    std::transform(upper.sha256.begin(), upper.sha256.end(), upper.sha256.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    EXPECT_FALSE(PLOVENConsentPolicy::verifiedDocumentBytes(upper, intact.path()));

    // An empty file matches only the digest of empty input; a folder in its place never.
    PLOVENConsentDocument empty{.id = "empty", .resourceName = "Empty", .sha256 = SHA256::hex(std::string_view())};
    intact.write("Empty.pdf", "");
    const auto bytes = PLOVENConsentPolicy::verifiedDocumentBytes(empty, intact.path());
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->empty());
    empty.sha256 = eula.sha256;
    EXPECT_FALSE(PLOVENConsentPolicy::verifiedDocumentBytes(empty, intact.path()));
    std::filesystem::create_directory(intact.path() / "Folder.pdf");
    EXPECT_FALSE(PLOVENConsentPolicy::verifiedDocumentBytes({.resourceName = "Folder", .sha256 = empty.sha256}, intact.path()));
}

}  // namespace ploven::plovenConsentPolicyTests
