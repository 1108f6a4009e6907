// The first-run agreement, the legal windows and the About Installed Models window, driven offscreen
// as a user meets them.
#include "PLOVENFaldimere/Consent/AboutInstalledModelsModel.hpp"
#include "PLOVENFaldimere/Consent/PLOVENFirstRunAgreementModel.hpp"
#include "PLOVENFaldimere/Consent/PLOVENThirdPartyNoticesModel.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/tests/Consent/ConsentTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace ploven::consentViewTests {

using consentTesting::LegalFolder;
using viewtest::LinkCatcher;
using viewtest::ShownView;

// Shows the consent windows over a folder of legal documents that a test may damage first, clicks
// items by object name, and reads the outcome from the items, the window's signals and the models.
// Each window takes the shared appearance through withAppearance(). Documents are checked and
// texts loaded after their model is made, so the tests wait for that before they judge what is
// shown. folder_ must stay declared above appearance_ and consent_, because the constructor builds
// both of their paths from it.
class ConsentViewTests : public ::testing::Test {
protected:
    ConsentViewTests()
        : appearance_(std::make_shared<UserDefaults>(std::filesystem::path(folder_.path().toStdString()) / "d.conf")),
          consent_(std::filesystem::path(folder_.path().toStdString()) / "Consent" / "FirstRunConsent.json") {}

    // Takes the map by value, so a caller can pass a literal and get it back with the one entry
    // added.
    QVariantMap withAppearance(QVariantMap properties) {
        properties.insert(QStringLiteral("appearance"), QVariant::fromValue(&appearance_));
        return properties;
    }

    // Waits for every document's first integrity check.
    static bool checked(const PLOVENFirstRunAgreementModel& agreement) {
        // Runs the event loop between tries and reads all rows afresh each time. One row still
        // Checking means another try; a failed check counts as finished, and so does a list with
        // no rows. On timeout the result is false, which the callers assert on.
        return QTest::qWaitFor([&] {
            for (int row = 0; row < agreement.documents()->rowCount(); ++row) {
                if (agreement.documents()->data(agreement.documents()->index(row), PLOVENConsentDocumentListModel::integrityRole)
                        .value<PLOVENLegalDocumentModel::Integrity>() == PLOVENLegalDocumentModel::Integrity::Checking) {
                    return false;
                }
            }
            return true;
        });
    }

    static bool isEnabled(const ShownView& view, const char* name) { return view.item(name)->isEnabled(); }
    static bool isChecked(const ShownView& view, const char* name) { return view.item(name)->property("checked").toBool(); }

    QTemporaryDir folder_;
    LegalFolder legal_;
    PLOVENAppearanceCoordinator appearance_;
    PLOVENFirstRunConsentCoordinator consent_;
};

TEST_F(ConsentViewTests, TheAgreementAcceptsOnlyOnceAllThreeBoxesAreTicked) {
    PLOVENFirstRunAgreementModel agreement(&consent_, legal_.path());
    // The wait comes before the window is made, so that no click lands on a box whose document is
    // still being checked.
    ASSERT_TRUE(checked(agreement));
    // QSize() is an invalid size, so none is asked for, and the width of 560 expected below is the
    // window's own.
    ShownView view(QStringLiteral("PLOVEN.Faldimere.Consent"), QStringLiteral("PLOVENFirstRunAgreementWindow"),
                   withAppearance({{QStringLiteral("agreement"), QVariant::fromValue(&agreement)}}), QSize());
    ASSERT_NE(view.window(), nullptr);
    EXPECT_EQ(view.window()->title(), "Welcome to PLOVEN");
    EXPECT_EQ(view.window()->width(), 560);
    EXPECT_FALSE(view.window()->flags() & Qt::WindowCloseButtonHint);
    // The signals are declared in QML and have no C++ member to point at, so they are reached by
    // name with SIGNAL().
    QSignalSpy accepted(view.root(), SIGNAL(accept()));
    QSignalSpy quit(view.root(), SIGNAL(quit()));
    EXPECT_FALSE(isEnabled(view, "first-run-accept"));
    view.snapshot(QStringLiteral("first-run-agreement"));

    view.click(QStringLiteral("first-run-eula-checkbox"));
    view.click(QStringLiteral("first-run-privacy-notice-checkbox"));
    EXPECT_TRUE(isChecked(view, "first-run-privacy-notice-checkbox"));
    EXPECT_FALSE(isEnabled(view, "first-run-accept"));
    view.click(QStringLiteral("first-run-age-checkbox"));
    EXPECT_TRUE(isEnabled(view, "first-run-accept"));
    view.snapshot(QStringLiteral("first-run-agreement-confirmed"));
    // Unticking takes acceptance back: the button follows the boxes as they stand and does not
    // stay enabled once it has been. The box is ticked again below so that Accept can be clicked
    // later.
    view.click(QStringLiteral("first-run-age-checkbox"));
    EXPECT_FALSE(isEnabled(view, "first-run-accept"));
    view.click(QStringLiteral("first-run-age-checkbox"));

    // A close from the window manager is refused: only the two buttons end the window.
    view.window()->close();
    view.settle();
    EXPECT_TRUE(view.window()->isVisible());

    view.click(QStringLiteral("first-run-accept"));
    EXPECT_EQ(accepted.count(), 1);
    // Accepting has left the window up, so Quit can be tried in the same run. What happens after
    // either signal is up to whoever listens.
    view.click(QStringLiteral("first-run-quit"));
    EXPECT_EQ(quit.count(), 1);
}

TEST_F(ConsentViewTests, ATamperedPrivacyNoticeCannotBeTickedAndBlocksAcceptance) {
    // The damage has to be done before the model is made, since the model starts checking the
    // files on its own. legal_ is new for each test, so the others see whole documents.
    legal_.damage(PLOVENConsentPolicy::privacyNotice());
    PLOVENFirstRunAgreementModel agreement(&consent_, legal_.path());
    ASSERT_TRUE(checked(agreement));
    ShownView view(QStringLiteral("PLOVEN.Faldimere.Consent"), QStringLiteral("PLOVENFirstRunAgreementWindow"),
                   withAppearance({{QStringLiteral("agreement"), QVariant::fromValue(&agreement)}}), QSize());
    ASSERT_NE(view.window(), nullptr);
    // The same three clicks that enable Accept in the test above. The licence is intact and its
    // box can be ticked, as the last check confirms.
    view.click(QStringLiteral("first-run-eula-checkbox"));
    view.click(QStringLiteral("first-run-privacy-notice-checkbox"));
    view.click(QStringLiteral("first-run-age-checkbox"));
    EXPECT_FALSE(isChecked(view, "first-run-privacy-notice-checkbox"));
    EXPECT_FALSE(isEnabled(view, "first-run-privacy-notice-checkbox"));
    EXPECT_FALSE(isEnabled(view, "first-run-accept"));
    EXPECT_TRUE(view.item(QStringLiteral("first-run-privacy-notice-integrity-error"))->isVisible());
    view.snapshot(QStringLiteral("first-run-agreement-tampered"));

    // "View" shows the integrity message in red in place of the document; the intact licence shows
    // its pages.
    view.click(QStringLiteral("first-run-view-privacy-notice"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.findItem(QStringLiteral("first-run-document-error")) != nullptr; }));
    // Looked for after the error has appeared, so a missing page means it was not shown, not that
    // it has yet to load.
    EXPECT_EQ(view.findItem(QStringLiteral("pdf-page-0")), nullptr);
    view.snapshot(QStringLiteral("first-run-document-tampered"));
    view.click(QStringLiteral("first-run-document-done"));
    // The model holds which document is open, and null means none. The sheet's closing can thus be
    // checked without looking for its items.
    EXPECT_EQ(agreement.presentedDocument(), nullptr);

    view.click(QStringLiteral("first-run-view-eula"));
    // Pages turn up some time after the click, so the test waits for the first one before it takes
    // the picture.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.findItem(QStringLiteral("pdf-page-0")) != nullptr; }));
    view.settle();
    view.snapshot(QStringLiteral("first-run-document-eula"));
    // Return closes the sheet, with the boxes as they were.
    QTest::keyClick(view.window(), Qt::Key_Return);
    view.settle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return agreement.presentedDocument() == nullptr; }));
    EXPECT_TRUE(isChecked(view, "first-run-eula-checkbox"));
}

// The view inside the Component has a `document` property of its own, so `document: document`
// would bind it to itself. Going through the id `window` reaches the required property of the root
// instead.
constexpr const char* legalPdfWindow = R"(
    import QtQuick
    import PLOVEN.Faldimere.Consent
    PLOVENLegalWindow {
        id: window
        required property PLOVENLegalDocumentModel document
        title: document.title
        content: Component { PLOVENLegalPDFWindowView { document: window.document } }
    })";

// Two rounds of the same steps: the intact file must give a page and no notice, the damaged one
// the notice and no page. Checking both items in both rounds rules out a window that shows the two
// together.
TEST_F(ConsentViewTests, ALegalWindowShowsTheVerifiedPdfOrOnlyDocumentUnavailable) {
    for (const bool damaged : {false, true}) {
        // Each round has its own folder in place of legal_, so the damage of the second cannot
        // touch the first.
        const LegalFolder legal;
        if (damaged) legal.damage(PLOVENConsentPolicy::endUserLicenceAgreement());
        PLOVENLegalDocumentModel document(PLOVENConsentPolicy::endUserLicenceAgreement(), legal.path());
        ShownView view(QByteArray(legalPdfWindow),
                       withAppearance({{QStringLiteral("document"), QVariant::fromValue(&document)}}), QSize(900, 720));
        ASSERT_NE(view.window(), nullptr);
        EXPECT_EQ(view.window()->title(), "PLOVEN End User Licence Agreement");
        // Waits for any verdict, not for a good one, because the damaged round ends in a failed
        // check.
        ASSERT_TRUE(QTest::qWaitFor([&] { return document.integrity() != PLOVENLegalDocumentModel::Integrity::Checking; }));
        view.settle();
        // != binds tighter than the comma between the arguments: the first argument is whether the
        // item exists, compared with what this round expects.
        EXPECT_EQ(view.findItem(QStringLiteral("pdf-page-0")) != nullptr, !damaged);
        EXPECT_EQ(view.findItem(QStringLiteral("legal-document-unavailable")) != nullptr, damaged);
        view.snapshot(damaged ? QStringLiteral("legal-eula-unavailable") : QStringLiteral("legal-eula"));
        // "Done" hides the window; it is kept for the next request.
        view.click(QStringLiteral("legal-window-done"));
        EXPECT_FALSE(view.window()->isVisible());
    }
}

// Checks the opening words and a package name from further in, so both a lost beginning and a text
// cut to its heading would be noticed.
TEST_F(ConsentViewTests, TheNoticesWindowShowsThePackagedTextUnchanged) {
    PLOVENThirdPartyNoticesModel notices(legal_.path());
    ShownView view(QByteArray(R"(
        import QtQuick
        import PLOVEN.Faldimere.Consent
        PLOVENLegalWindow {
            id: window
            required property PLOVENThirdPartyNoticesModel notices
            title: "Third-Party Notices"
            content: Component { PLOVENThirdPartyNoticesView { notices: window.notices } }
        })"),
        withAppearance({{QStringLiteral("notices"), QVariant::fromValue(&notices)}}), QSize(900, 720));
    ASSERT_NE(view.window(), nullptr);
    // The text is loaded in the background; read sooner, the item could still be empty.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notices.isLoading(); }));
    view.settle();
    const QString shown = view.item(QStringLiteral("third-party-notices-text"))->property("text").toString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("PLOVEN Faldimere")));
    EXPECT_TRUE(shown.contains(QStringLiteral("libqt6core6")));
    view.snapshot(QStringLiteral("third-party-notices"));
}

// Makes a catalogue entry whose repository is derived from its id: "llama-3b" gives
// "example-publisher/llama-3b", the path the test expects at the end of the model page's address.
// The two terms links differ in scheme, https at index 0 and file at index 1, and the item names
// in the test end in those indexes. The sizes are 2.5 × 2^30 and 3.5 × 2^30 bytes. Designated
// initialisers must keep the order in which the members are declared.
CuratedModel disclosedModel(const std::string& id, const std::string& name) {
    return {.id = id,
            .repository = "example-publisher/" + id,
            .displayName = name,
            .publisher = "Example Publisher",
            .revision = "5f1c7a9e2b4d6f8091a3c5e7b9d1f3a5c7e9b1d3",
            .licence = "apache-2.0",
            .commercialUse = "The publisher's licence permits commercial use.",
            .termsLinks = std::vector<CuratedModelTermsLink>{{"Licence", "https://example.org/licence"},
                                                             {"Local copy", "file:///etc/passwd"}},
            .files = {{.sizeBytes = 2'684'354'560}},
            .runtimeProfile = CuratedModelRuntimeProfile{.requiredBytes = 3'758'096'384}};
}

TEST_F(ConsentViewTests, AboutInstalledModelsListsTheInstalledModelsAndOpensOnlyHttpsLinks) {
    LocalModelLibrary library(CuratedModelCatalogue{
        .schemaVersion = 1, .models = {disclosedModel("llama-3b", "Llama 3.2 3B Instruct"), disclosedModel("qwen-4b", "Qwen3 4B")}});
    library.setState("llama-3b", LocalModelState::installed);
    library.setState("qwen-4b", LocalModelState::installed);
    // Both roles go to the same model, so its row has to show the default and the fallback marks
    // side by side.
    library.setPreferredSessionModelID("llama-3b");
    library.setProtectedFallbackModelID("llama-3b");
    AboutInstalledModelsModel models(library);
    // Must exist before the first click on a link, as it gathers the addresses opened from then
    // on.
    const LinkCatcher links;
    ShownView view(QStringLiteral("PLOVEN.Faldimere.Consent"), QStringLiteral("AboutInstalledModelsWindow"),
                   withAppearance({{QStringLiteral("models"), QVariant::fromValue(&models)}}), QSize(760, 640));
    ASSERT_NE(view.window(), nullptr);
    EXPECT_NE(view.findItem(QStringLiteral("about-installed-models-notice")), nullptr);
    ASSERT_NE(view.findItem(QStringLiteral("about-installed-model-llama-3b")), nullptr);
    EXPECT_TRUE(view.item(QStringLiteral("about-installed-model-default-llama-3b"))->isVisible());
    EXPECT_TRUE(view.item(QStringLiteral("about-installed-model-fallback-llama-3b"))->isVisible());
    // The file link is not offered at all; its neighbour keeps its number.
    EXPECT_NE(view.findItem(QStringLiteral("about-installed-model-terms-llama-3b-0")), nullptr);
    EXPECT_EQ(view.findItem(QStringLiteral("about-installed-model-terms-llama-3b-1")), nullptr);
    view.snapshot(QStringLiteral("about-installed-models"));

    view.click(QStringLiteral("about-installed-model-terms-llama-3b-0"));
    view.click(QStringLiteral("about-installed-model-page-llama-3b"));
    // The list is compared in order: the terms link clicked first, then the model's page.
    EXPECT_EQ(links.opened, (QList<QUrl>{QUrl("https://example.org/licence"),
                                         QUrl("https://huggingface.co/example-publisher/llama-3b")}));

    // Removing the models while the window is open leaves the empty state under the notice.
    library.setState("llama-3b", LocalModelState::notInstalled);
    // A download paused half way, at 0.5, is not an installed model and must leave the list like a
    // removed one.
    library.setState("qwen-4b", LocalModelState::paused(0.5));
    // Called once after both changes, so the view is judged with neither model left.
    models.refresh();
    view.settle();
    EXPECT_NE(view.findItem(QStringLiteral("about-installed-models-empty")), nullptr);
    EXPECT_NE(view.findItem(QStringLiteral("about-installed-models-notice")), nullptr);
    view.snapshot(QStringLiteral("about-installed-models-empty"));
    QTest::keyClick(view.window(), Qt::Key_Escape);
    view.settle();
    EXPECT_FALSE(view.window()->isVisible());
}

}  // namespace ploven::consentViewTests
