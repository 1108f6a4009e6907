/*
 * Checks the wording shown around an installation: the help on the install button, the stage
 * titles, the transfer figures, the remaining time and the advice after a failure. The functions
 * take plain values and return finished text, so each test compares strings directly. The last
 * test covers the shared number and date formats, which use binary units and the locale fixed by
 * the fixture.
 */
#include "PLOVENFaldimere/ModelCatalogue/ModelInstallPresentation.hpp"
#include "PLOVENFaldimere/Presentation/ModelCatalogueFormat.hpp"
#include "PLOVENFaldimere/tests/ModelCatalogue/ModelCatalogueTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven {
namespace modelInstallPresentationTests {

using P = ModelInstallPresentation;

// Adds nothing to the locale fixture; it gives these tests a suite name of their own.
class ModelInstallPresentationTests : public catalogueViewTesting::USEnglishTest {};

// The first flag stands for the licence and the second for the network download. Swapping the two
// would still compile, so the two mixed cases are what catches it. The help describes the
// installation itself just when both are true.
TEST_F(ModelInstallPresentationTests, InstallHelpNamesTheMissingConsent) {
    const CuratedModel model = catalogueTest::installableModel("CM-HELP");
    EXPECT_EQ(P::installHelp(model, true, true), "Download, verify, and install the exact approved revision of Tiny CM-HELP.");
    EXPECT_EQ(P::installHelp(model, true, false), "Authorize the Hugging Face network download before installing Tiny CM-HELP.");
    EXPECT_EQ(P::installHelp(model, false, true), "Review and confirm the model licence before installing Tiny CM-HELP.");
    EXPECT_EQ(P::installHelp(model, false, false),
              "Review and confirm the licence and network download before installing Tiny CM-HELP.");
}

TEST_F(ModelInstallPresentationTests, StageTitlesAndSpokenStages) {
    EXPECT_EQ(P::installStageLabel(LocalModelInstallStage::downloading("model.safetensors")), "Downloading model.safetensors");
    EXPECT_EQ(P::installStageLabel(LocalModelInstallStage::verifying("a.json")), "Verifying a.json");
    EXPECT_EQ(P::installStageLabel(LocalModelInstallStage::preparing()), "Preparing download\u2026");
    EXPECT_EQ(P::installStageLabel(LocalModelInstallStage::registering()), "Registering verified revision\u2026");
    // With neither a stage nor transfer figures, the text falls back to the preparing stage and
    // the plain fraction. The share is rounded, so 0.999 is already spoken as 100%.
    EXPECT_EQ(P::activeTransferAccessibilityValue(std::nullopt, std::nullopt, 0.999), "Preparing download \u00B7 100%");
    // The spoken form says "current file", which the visible title leaves out.
    EXPECT_EQ(P::activeTransferAccessibilityValue(LocalModelInstallStage::downloading("w.bin"), std::nullopt, 0.42),
              "Downloading current file w.bin \u00B7 42%");
}

// Parts without a value are left out, except that an unfinished transfer with no estimate says the
// time is being calculated. Once all bytes are there, that note goes away too.
TEST_F(ModelInstallPresentationTests, TransferTextsShowBytesRateAndTime) {
    struct Case {
        LocalModelTransferProgress progress;
        std::string text;
    };
    // A rate of 0.7 shows as 0 bytes/s because the fraction is dropped, not rounded up. In the
    // last case 3 shifted left by 29 is 1.5 GiB, the rate divided by 1048576 is 35.6 MiB/s, and
    // 104 seconds is 1m 44s.
    const std::vector<Case> cases{
        {{0, 4096, std::nullopt, std::nullopt}, "0 bytes of 4 KiB \u00B7 calculating time remaining"},
        {{4096, 4096, std::nullopt, std::nullopt}, "4 KiB of 4 KiB"},
        {{4096, 4096, 2048.0, std::nullopt}, "4 KiB of 4 KiB \u00B7 2 KiB/s"},
        {{0, 4096, 0.7, std::nullopt}, "0 bytes of 4 KiB \u00B7 0 bytes/s \u00B7 calculating time remaining"},
        {{std::int64_t{3} << 29, std::int64_t{5} << 30, 37330124.8, 104.0},
         "1.5 GiB of 5 GiB \u00B7 35.6 MiB/s \u00B7 about 1m 44s remaining"},
    };
    for (const Case& test : cases) EXPECT_EQ(P::transferProgressLabel(test.progress), test.text);
    // Without transfer figures the label is just the fraction as a percentage.
    EXPECT_EQ(P::progressValueLabel(std::nullopt, 0.37), "37%");
}

// Seconds are rounded before they are split, so 59.5 becomes 60 and reads 1m 0s, not 60s. From one
// hour on the seconds are dropped: 3659 is still 1h 0m. Hours do not turn into days, so 93900 is
// 26h 5m, and a negative time counts as zero.
TEST_F(ModelInstallPresentationTests, RemainingTime) {
    const std::vector<std::pair<double, std::string>> cases{{0, "0s"},       {59.4, "59s"},     {59.5, "1m 0s"},
                                                            {3599, "59m 59s"}, {3600, "1h 0m"}, {3659, "1h 0m"},
                                                            {90000, "25h 0m"}, {93900, "26h 5m"}, {-3, "0s"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(P::remainingTimeLabel(seconds), text) << seconds;
}

// The cause is recognised from the message text, ignoring case, so rewording an error message can
// change the advice shown for it.
TEST_F(ModelInstallPresentationTests, RecoveryAdviceFollowsTheFirstMatchingCause) {
    const std::string network =
        "Check the network connection, then retry. PLOVEN kept its incomplete staging copy to resume from; no model was "
        "activated.";
    const std::string disk = "Free enough disk space for the model and verification workspace, then retry. No model was activated.";
    const std::string server =
        "The server did not return the approved file response. Check the connection and retry later; no model was activated.";
    const std::string verification =
        "PLOVEN rejected the downloaded bytes because verification failed. Retry later; the rejected copy was not activated.";
    const std::string general =
        "Review the message and retry when the cause is resolved. PLOVEN did not activate an incomplete model.";
    // Network phrases are tried first: a message naming both disk space and a timeout gets the
    // network advice. Mentioning the server is not enough for the server advice, since the HTTP
    // 503 message falls through to the general text.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"There is not enough free disk space for this installation.", disk},
        {"The model server returned an invalid response.", server},
        {"Downloaded size did not match the approved manifest for a.json.", verification},
        {"Downloaded content did not match the approved manifest for a.json.", verification},
        {"The network connection is unavailable.", network},
        {"The Internet Connection appears to be OFFLINE.", network},
        {"The request TIMED OUT.", network},
        {"Could not connect to the server.", network},
        {"Disk space ran out and the request timed out.", network},
        {"The model server returned HTTP 503.", general},
        {"This exact model revision is already installed.", general},
    };
    for (const auto& [message, advice] : cases) EXPECT_EQ(P::failureRecoveryMessage(message), advice) << message;
}

TEST_F(ModelInstallPresentationTests, SizesAndPercentagesUseBinaryUnitsAndTheLocale) {
    EXPECT_EQ(ModelCatalogueFormat::binaryGiB(1610612736), "1.5 GiB");
    // One byte short of a GiB still rounds to 1.0. This format keeps its decimal, as 16.0 shows,
    // unlike the transfer label, which writes 5 GiB.
    EXPECT_EQ(ModelCatalogueFormat::binaryGiB(1073741823), "1.0 GiB");
    EXPECT_EQ(ModelCatalogueFormat::binaryGiB(17179869184ULL), "16.0 GiB");
    EXPECT_EQ(ModelCatalogueFormat::binaryGiB(0), "0.0 GiB");
    EXPECT_EQ(ModelCatalogueFormat::percent(0.37), "37%");
    EXPECT_EQ(ModelCatalogueFormat::percent(0.999), "100%");
    EXPECT_EQ(ModelCatalogueFormat::byteCount(812), "812 bytes");
    // A negative count is shown as zero, so a bad value does not reach the user as a negative
    // size.
    EXPECT_EQ(ModelCatalogueFormat::byteCount(-5), "0 bytes");
    // The reference time is fixed and passed in, so the result does not depend on when the test
    // runs. A full day ahead is worded as "tomorrow" and not as a count of days.
    const Date now = Date::fromUnixSeconds(1800000000);
    EXPECT_EQ(ModelCatalogueFormat::relativeDate(now.addingSeconds(300), now), "in 5 minutes");
    EXPECT_EQ(ModelCatalogueFormat::relativeDate(now.addingSeconds(86400), now), "tomorrow");
}

}  // namespace modelInstallPresentationTests
}  // namespace ploven
