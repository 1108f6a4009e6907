// The agreement's confirmations over packaged files that pass or fail their integrity check, and the
// notices' reading.
#include "PLOVENFaldimere/Consent/PLOVENFirstRunAgreementModel.hpp"
#include "PLOVENFaldimere/Consent/PLOVENThirdPartyNoticesModel.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearance.hpp"
#include "PLOVENFaldimere/tests/Consent/ConsentTestSupport.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"

#include <QAbstractItemModelTester>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ploven::plovenFirstRunAgreementModelTests {

using consentTesting::LegalFolder;
using eventLoopTesting::spinUntil;
using Integrity = PLOVENLegalDocumentModel::Integrity;

// Runs the agreement model against a private copy of the legal files, so that a test can damage a
// document before or after the model has checked it. The fixture supplies a record path, the
// copied folder and a coordinator; agreement() builds the model on these and spins the event loop
// until no row is still being checked. Tests then read rows through cell() and set ticks, the age
// confirmation and the document on view. Damage meant for the first check must be done before
// agreement() is called. The notices test needs no fixture and waits for its own model to finish
// loading.
class PLOVENFirstRunAgreementModelTests : public ::testing::Test {
protected:
    PLOVENFirstRunAgreementModelTests() : consent_(std::filesystem::path(records_.path().toStdString()) / "c.json") {}

    // The agreement once every document's first check has ended.
    std::unique_ptr<PLOVENFirstRunAgreementModel> agreement() {
        auto model = std::make_unique<PLOVENFirstRunAgreementModel>(&consent_, legal_.path());
        // Attached before the wait, so that what the list signals while its checks end is tested
        // too. In Fatal mode an inconsistent model aborts the test program.
        tester_ = std::make_unique<QAbstractItemModelTester>(model->documents(),
                                                             QAbstractItemModelTester::FailureReportingMode::Fatal);
        // EXPECT, because ASSERT cannot be used in a function that returns a value: after a failed
        // wait the model is still handed back.
        EXPECT_TRUE(spinUntil([&] { return checksEnded(*model); }));
        return model;
    }
    // Verified and Failed both count as ended, so the wait also finishes for a damaged file.
    static bool checksEnded(const PLOVENFirstRunAgreementModel& model) {
        for (int row = 0; row < model.documents()->rowCount(); ++row) {
            if (cell(model, row, PLOVENConsentDocumentListModel::integrityRole).value<Integrity>() == Integrity::Checking) {
                return false;
            }
        }
        return true;
    }
    static QVariant cell(const PLOVENFirstRunAgreementModel& model, int row, int role) {
        return model.documents()->data(model.documents()->index(row), role);
    }

    // The order of these members matters: consent_ is built from the path of records_, so records_
    // has to be declared before it.
    QTemporaryDir records_;
    LegalFolder legal_;
    PLOVENFirstRunConsentCoordinator consent_;
    // Kept here because agreement() returns only the model; a tester local to that function would
    // be gone before the test makes its first change.
    std::unique_ptr<QAbstractItemModelTester> tester_;
};

TEST_F(PLOVENFirstRunAgreementModelTests, AcceptIsEnabledExactlyWhileAllThreeConfirmationsAreGiven) {
    const auto model = agreement();
    ASSERT_EQ(model->documents()->rowCount(), 2);
    EXPECT_EQ(cell(*model, 0, PLOVENConsentDocumentListModel::headingRole).toString(), "PLOVEN End User Licence Agreement 1.2");
    EXPECT_EQ(cell(*model, 1, PLOVENConsentDocumentListModel::documentIDRole).toString(), "privacy-notice");
    EXPECT_TRUE(cell(*model, 1, PLOVENConsentDocumentListModel::canTickRole).toBool());
    EXPECT_EQ(model->ageStatement(), "I confirm that I am at least 18 years old.");

    EXPECT_FALSE(model->allRequirementsConfirmed());
    EXPECT_TRUE(model->setDocumentAccepted("eula", true));
    EXPECT_TRUE(model->setDocumentAccepted("privacy-notice", true));
    EXPECT_FALSE(model->allRequirementsConfirmed());  // the age is still to be confirmed
    model->setConfirmedMinimumAge(true);
    EXPECT_TRUE(model->allRequirementsConfirmed());
    // Clearing any one of the three disables it again; an even number of toggles leaves it clear.
    for (int toggle = 0; toggle < 4; ++toggle) {
        // Toggles 0 and 2 set the tick, 1 and 3 clear it.
        model->setDocumentAccepted("eula", toggle % 2 == 0);
    }
    EXPECT_FALSE(model->allRequirementsConfirmed());
    EXPECT_FALSE(model->documents()->acceptedDocumentIDs().contains("eula"));
    model->setDocumentAccepted("eula", true);
    // The licence is ticked again first, so the age alone is what is missing now.
    model->setConfirmedMinimumAge(false);
    EXPECT_FALSE(model->allRequirementsConfirmed());
    // No listed document has this id, so the call reports false.
    EXPECT_FALSE(model->setDocumentAccepted("terms", true));
}

TEST_F(PLOVENFirstRunAgreementModelTests, ADocumentThatFailsItsCheckCannotBeTickedOrAccepted) {
    legal_.damage(PLOVENConsentPolicy::privacyNotice());
    const auto model = agreement();
    // The row is no longer Checking once agreement() returns, so it can be read without another
    // wait.
    EXPECT_EQ(cell(*model, 1, PLOVENConsentDocumentListModel::integrityRole).value<Integrity>(), Integrity::Failed);
    EXPECT_FALSE(cell(*model, 1, PLOVENConsentDocumentListModel::canTickRole).toBool());
    EXPECT_TRUE(cell(*model, 0, PLOVENConsentDocumentListModel::canTickRole).toBool());
    EXPECT_TRUE(model->setDocumentAccepted("eula", true));
    EXPECT_FALSE(model->setDocumentAccepted("privacy-notice", true));
    // With the licence ticked and the age confirmed, the refused privacy notice is all that holds
    // acceptance back.
    model->setConfirmedMinimumAge(true);
    EXPECT_FALSE(cell(*model, 1, PLOVENConsentDocumentListModel::isAcceptedRole).toBool());
    EXPECT_FALSE(model->allRequirementsConfirmed());

    // The sheet shows the integrity message in place of the document, and no document at all.
    model->presentDocument("privacy-notice");
    // The wait below dereferences this pointer, so a null has to end the test here.
    ASSERT_NE(model->presentedDocument(), nullptr);
    EXPECT_TRUE(spinUntil([&] { return model->presentedDocument()->integrity() != Integrity::Checking; }));
    EXPECT_EQ(model->presentedDocument()->pdf(), nullptr);
    EXPECT_EQ(model->presentedDocument()->integrityMessage(),
              "The packaged document failed integrity verification and cannot be displayed. Do not accept; contact " +
                  qtText(PLOVENConsentPolicy::supportContactAddress()) + ".");
    model->dismissDocument();
    EXPECT_EQ(model->presentedDocument(), nullptr);
}

TEST_F(PLOVENFirstRunAgreementModelTests, ADocumentDamagedAfterItWasTickedIsUntickedWhenViewedAgain) {
    const auto model = agreement();
    model->setDocumentAccepted("eula", true);
    model->setDocumentAccepted("privacy-notice", true);
    model->setConfirmedMinimumAge(true);
    // Unless everything is confirmed at this point, the false at the end would prove nothing.
    ASSERT_TRUE(model->allRequirementsConfirmed());

    // Viewing an intact document shows the verified bytes as a PDF.
    model->presentDocument("eula");
    EXPECT_TRUE(spinUntil([&] { return model->presentedDocument()->integrity() == Integrity::Verified; }));
    ASSERT_NE(model->presentedDocument()->pdf(), nullptr);
    EXPECT_GE(model->presentedDocument()->pdf()->pageCount(), 1);

    // The model has already verified this file twice, in the list and on view; presenting it again
    // must read the changed bytes and not rely on the earlier result.
    legal_.damage(PLOVENConsentPolicy::endUserLicenceAgreement());
    model->presentDocument("eula");
    // Waits for Failed itself: a wait for "not Checking" could be met by a Verified state left
    // from the first view.
    EXPECT_TRUE(spinUntil([&] { return model->presentedDocument()->integrity() == Integrity::Failed; }));
    // The failure found on view has to reach the list as well, where it clears the tick given
    // earlier.
    EXPECT_FALSE(model->documents()->acceptedDocumentIDs().contains("eula"));
    EXPECT_FALSE(model->allRequirementsConfirmed());
}

TEST(PLOVENThirdPartyNoticesModelTests, TheNoticesAreShownUnchangedOrTheFailureSentence) {
    const LegalFolder legal;
    const QString failure = "The packaged notices are unavailable. Contact " +
                            qtText(PLOVENConsentPolicy::supportContactAddress()) + ".";
    // No value in bytes means that the file is removed; an empty string means a file of zero
    // bytes, which is shown as empty text and not as a failure.
    struct Case {
        const char* what;
        std::optional<std::string> bytes;
        std::optional<QString> shown;
    };
    // The first text holds a three-byte character, a line break and a tab, which must all survive.
    // In the third, 0xE9 would start a three-byte UTF-8 sequence, but the text ends there, so it
    // cannot be decoded.
    const Case cases[] = {
        {"text", std::string("Zlib \xE2\x80\x94 ok\n\tline 2"), QString::fromUtf8("Zlib \xE2\x80\x94 ok\n\tline 2")},
        {"empty file", std::string(), QString()},
        {"not UTF-8", std::string("caf\xE9"), failure},
        {"missing", std::nullopt, failure},
    };
    for (const Case& c : cases) {
        if (c.bytes) {
            legal.write(PLOVENThirdPartyNoticesModel::fileName, *c.bytes);
        } else {
            std::filesystem::remove(legal.path() / PLOVENThirdPartyNoticesModel::fileName);
        }
        // A new model for each case, built after the file is in place, so that no text from the
        // case before can be shown.
        PLOVENThirdPartyNoticesModel notices(legal.path());
        // A read that ends before the model first suspends leaves no loading state to see.
        if (notices.isLoading()) {
            EXPECT_EQ(notices.notices(), QString::fromUtf8("Loading notices\u2026")) << c.what;
        }
        EXPECT_TRUE(spinUntil([&] { return !notices.isLoading(); })) << c.what;
        EXPECT_EQ(notices.notices(), c.shown) << c.what;
    }
}

}  // namespace ploven::plovenFirstRunAgreementModelTests
