/*
 * Checks the composer's texts and rules as functions of plain values: facts, attachments,
 * catalogue models and capacity estimates go in, and labels, rows or options come out. The tests
 * build these inputs in memory and mostly compare the returned text in full, so a changed word,
 * separator or digit grouping fails here. waitingAt and attachmentOf supply shared inputs, and the
 * sizes fixed in attachmentOf come back in the expected file summaries. Where several rules could
 * apply at once, the facts are set so that the winner shows the order of the rules.
 */
#include "PLOVENFaldimere/Presentation/ComposerPresentation.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/tests/CatalogueTestSupport.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentSizeText.hpp"
#include "PLOVENFaldimere/Composer/FilesToSend.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ploven::composerPresentationTests {
namespace {

using namespace composerPresentation;
using Phase = WorkspaceSessionRequestPhase;

// The other fields of the record keep their defaults, so what the tests expect for a waiting phase
// rests on the position alone.
Phase waitingAt(std::int64_t position) {
    LocalRequestQueueRecord record;
    record.position = position;
    return Phase{Phase::Waiting{record}};
}

// The fixed counts are part of the expected texts: 2048 bytes print as "2.0 KiB" and 1500 is the
// character count in the summaries. Changing either breaks the file text tests below. The hash is
// 64 characters long, the length of a SHA-256 digest in hexadecimal, and the random id keeps two
// files of one format apart.
PLOVENAcceptedAttachment attachmentOf(PLOVENAttachmentFormat format, std::optional<PLOVENMediaMetadata> metadata = std::nullopt) {
    PLOVENAcceptedAttachment attachment;
    attachment.id = UUID::random();
    attachment.displayName = "file";
    attachment.format = format;
    attachment.byteCount = 2048;
    attachment.extractedCharacterCount = 1500;
    attachment.contentSHA256 = std::string(64, 'a');
    attachment.mediaMetadata = metadata;
    return attachment;
}

}  // namespace

TEST(ComposerPresentation, SessionModelStatusFollowsThePhase) {
    EXPECT_EQ(sessionModelStatusText("Tiny", waitingAt(2)), "Tiny waiting for Local memory · position 2");
    EXPECT_EQ(sessionModelStatusText("Tiny", Phase{Phase::PreparingModel{}}), "Tiny selected; preparing runtime");
    EXPECT_EQ(phaseImage(waitingAt(2)), "clock");
    EXPECT_EQ(phaseImage(Phase{Phase::Generating{}}), "waveform");
}

TEST(ComposerPresentation, TheStatusLabelAndTheSendControlTakeTheFirstRuleThatApplies) {
    // The phase text and image are the same in all calls, so a label that shows them came from the
    // phase, and a label with other text came from a rule tried before it.
    const auto label = [](SessionFacts facts) { return workspaceStatusLabel(facts, "Tiny generating", "waveform"); };
    // Both facts hold here, and the archived guidance wins over the busy one.
    EXPECT_EQ(label({.isArchived = true, .anotherSessionIsActive = true})->identifier, "archived-session-guidance");
    // A selected model does not lift this rule: the busy Session is reported before the model is
    // looked at.
    EXPECT_EQ(label({.anotherSessionIsActive = true, .hasSelectedModel = true})->text,
              "Another Session is using Local inference. Wait for it to finish or stop it before sending here.");
    EXPECT_EQ(label({})->text, "Install a model in Settings > Models, then select it above.");
    EXPECT_EQ(label({.hasInstalledModels = true})->text, "Select an installed model above.")
        << "with models installed there is nothing to install";
    EXPECT_EQ(label({.installationUnavailableReason = "No model can be installed."})->text, "No model can be installed.")
        << "no call to install what this build cannot install";
    EXPECT_FALSE(label({.hasSelectedModel = true, .selectedModelIsLoaded = true, .phaseIsIdle = false}))
        << "a loaded model shows no label whatever the phase";
    // Selected and idle but not loaded: there is no phase worth showing, so no label. The next
    // line changes just the idle flag and gets the phase text.
    EXPECT_FALSE(label({.hasSelectedModel = true, .phaseIsIdle = true}));
    EXPECT_EQ(label({.hasSelectedModel = true, .phaseIsIdle = false}), (StatusLabel{"Tiny generating", "waveform", ""}));

    // The baseline that can send. The copies below change one fact each, so a failure points at
    // the fact that was changed.
    const SendFacts ready{.canSend = true, .draft = "Hello"};
    EXPECT_TRUE(isSendEnabled(ready));
    EXPECT_EQ(sendHelp(ready), "Send message (Ctrl+Return)");
    SendFacts blank = ready;
    blank.draft = " \n\t ";
    EXPECT_FALSE(isSendEnabled(blank)) << "files without text do not send";
    // A blank draft disables the control but keeps the ordinary help, unlike a model issue, whose
    // own text becomes the help.
    EXPECT_EQ(sendHelp(blank), "Send message (Ctrl+Return)");
    SendFacts preparing = ready;
    preparing.isPreparingAttachmentsForSend = true;
    EXPECT_FALSE(isSendEnabled(preparing));
    SendFacts issue = ready;
    issue.pendingAttachmentModelIssue = "Tiny does not support the pending image input in PLOVEN.";
    EXPECT_FALSE(isSendEnabled(issue));
    EXPECT_EQ(sendHelp(issue), *issue.pendingAttachmentModelIssue);
    // An archived Session hides the model issue: "x" must not appear, since no other model would
    // make the Session sendable before it is restored.
    EXPECT_EQ(sendHelp({.isArchived = true, .pendingAttachmentModelIssue = "x"}), "Restore this Session before sending a message");
    EXPECT_EQ(sendHelp({.anotherSessionIsActive = true}), "Wait for the Local request in the other Session to finish or stop it");
    // With no facts set, the help falls through to the advice on installing and selecting a model.
    EXPECT_EQ(sendHelp({}), "Install and select a compatible Local model");
}

TEST(ComposerPresentation, FileTextsShowEachKindsFacts) {
    // The unit is picked from the byte count before rounding. 1048575 is one byte short of 1 MiB,
    // so it stays in KiB and rounds up to 1024.0; one byte more switches to MiB with two decimals.
    EXPECT_EQ(binaryAttachmentSize(1048575), "1024.0 KiB");
    EXPECT_EQ(binaryAttachmentSize(1048576), "1.00 MiB");
    // Zero is the exception among the small sizes: it prints in KiB, while 1 to 51 print in bytes.
    EXPECT_EQ(binaryAttachmentSize(0), "0.0 KiB");
    EXPECT_EQ(binaryAttachmentSize(1), "1 byte");
    EXPECT_EQ(binaryAttachmentSize(19), "19 bytes") << "not 0.0 KiB";
    // The change from bytes to KiB lies where one decimal stops rounding to zero: 51 / 1024 is
    // 0.0498 and would read 0.0, 52 / 1024 is 0.0508 and reads 0.1.
    EXPECT_EQ(binaryAttachmentSize(51), "51 bytes");
    EXPECT_EQ(binaryAttachmentSize(52), "0.1 KiB");
    // The hint stands in only while no attachment is ready; from the first one on, the count
    // replaces it.
    EXPECT_EQ(pendingAttachmentStatus(0, "Supported input: text"), "Supported input: text");
    EXPECT_EQ(pendingAttachmentStatus(1, "hint"), "1 attachment ready");
    EXPECT_EQ(pendingAttachmentStatus(3, "hint"), "3 attachments ready");
    // Beside Attach Files: a refusal first and as a warning, the files ready, those the conversation carries.
    const std::vector<std::pair<AttachRowFacts, AttachRowStatus>> rows{
        {{0, 0, {}, "Supported input: Text"}, {"Supported input: Text", false}},
        {{1, 0, {"photo.png"}, "hint"}, {"Not added: photo.png \u00B7 1 attachment ready", true}},
        {{0, 0, {"a.png", "b.png"}, "hint"}, {"2 files not added", true}},
        {{0, 1, {}, "hint"}, {"1 file from this conversation included", false}},
        {{2, 3, {}, "hint"}, {"2 attachments ready \u00B7 3 files from this conversation included", false}},
    };
    // One refused file is named, two are only counted. The hint appears when there is nothing
    // refused, ready or carried over, and otherwise gives way to the parts joined by a middle dot.
    // Only a refusal sets the warning flag.
    for (const auto& [facts, expected] : rows) {
        const AttachRowStatus status = attachRowStatus(facts);
        EXPECT_EQ(status.text, expected.text);
        EXPECT_EQ(status.warns, expected.warns) << expected.text;
    }
    // Every refusal says in words what to do, never by its code.
    for (const std::string_view code : EnumNames<PLOVENAttachmentReason>::names) {
        // Going through the enum's own names means that a reason added later is tested without a
        // change here. The name must convert back to a value before its advice can be read, hence
        // the ASSERT.
        const auto reason = enumFromText<PLOVENAttachmentReason>(code);
        ASSERT_TRUE(reason);
        const std::string_view advice = rejectionAdvice(*reason);
        EXPECT_TRUE(advice.ends_with(".")) << code << ": " << advice;
        // An underscore in the advice would mean that a raw code had slipped into the sentence.
        EXPECT_EQ(advice.find('_'), std::string_view::npos) << code;
    }
    EXPECT_EQ(rejectionAdvice(PLOVENAttachmentReason::modelModalityUnsupported),
              "Choose a model that accepts this kind of file in the Model menu, then attach it again.");

    // Missing facts are spelled out and not dropped: audio without a duration says so, and absent
    // channels count as 0. The sample rate is cut, not rounded, so 44100.9 gives 44100. An
    // infinite rate gives 0 Hz, since converting infinity to an integer is undefined in C++. The
    // video's 1500 milliseconds read 1.50 s.
    const std::vector<std::pair<PLOVENAcceptedAttachment, std::string>> cases{
        {attachmentOf(PLOVENAttachmentFormat::markdown), "Markdown · 2.0 KiB · 1500 characters"},
        {attachmentOf(PLOVENAttachmentFormat::image, PLOVENMediaMetadata{.pixelWidth = 640, .pixelHeight = 480}),
         "Image · 2.0 KiB · 640×480"},
        {attachmentOf(PLOVENAttachmentFormat::audio, PLOVENMediaMetadata{.sampleRateHz = 44100.9, .channelCount = 2}),
         "Audio · 2.0 KiB · Unknown duration · 44100 Hz · 2 channel(s)"},
        {attachmentOf(PLOVENAttachmentFormat::video,
                      PLOVENMediaMetadata{.pixelWidth = 64, .pixelHeight = 48, .durationMilliseconds = 1500, .nominalFrameRate = 29.97}),
         "Video · 2.0 KiB · 1.50 s · 64×48 · 29.97 fps"},
        {attachmentOf(PLOVENAttachmentFormat::audio, PLOVENMediaMetadata{.sampleRateHz = std::numeric_limits<double>::infinity()}),
         "Audio · 2.0 KiB · Unknown duration · 0 Hz · 0 channel(s)"},
    };
    for (const auto& [attachment, text] : cases) EXPECT_EQ(attachmentSummaryText(attachment), text);
    PLOVENAcceptedAttachment scan = attachmentOf(PLOVENAttachmentFormat::scannedPDF, PLOVENMediaMetadata{});
    // The page count belongs to the attachment and not to its media metadata, which is why the
    // metadata can stay empty. For a visual PDF the pages take the place of the character count.
    scan.pageCount = 12;
    EXPECT_EQ(attachmentSummaryText(scan), "Visual PDF · 2.0 KiB · 12 pages");
    // The totals add up before they are formatted: 2 × 2048 bytes give 4.0 KiB and 2 × 1500
    // characters give 3,000. The thousands are grouped here, while the summary of a single file
    // prints 1500 without a separator.
    EXPECT_EQ(filesToSendUsage({attachmentOf(PLOVENAttachmentFormat::plainText), attachmentOf(PLOVENAttachmentFormat::csv)}),
              "2 files · 4.0 KiB · 3,000 extracted characters");
    EXPECT_EQ(filesToSendUsage({attachmentOf(PLOVENAttachmentFormat::plainText)}), "1 file · 2.0 KiB · 1,500 extracted characters");
}

TEST(ComposerPresentation, TheModelIssueNamesEveryUnsupportedKindOnceInOrder) {
    CuratedModel model = catalogueTest::installableModel("CM-A");
    // Audio and visual PDF are absent from this list, and image is present; the cases below depend
    // on both.
    model.inputModalities = std::vector<PLOVENModelInputModality>{PLOVENModelInputModality::text, PLOVENModelInputModality::document,
                                                                  PLOVENModelInputModality::image};
    const auto file = [](PLOVENAcceptedAttachment attachment) { return FileToSend{std::move(attachment), FileToSend::Origin::manual}; };
    // The scanned PDF comes first and audio comes twice, yet the text says "audio, visual PDF".
    // The kinds are therefore merged and put in an order that does not follow the order of the
    // files.
    EXPECT_EQ(pendingAttachmentModelIssue({file(attachmentOf(PLOVENAttachmentFormat::scannedPDF, PLOVENMediaMetadata{})),
                                           file(attachmentOf(PLOVENAttachmentFormat::audio, PLOVENMediaMetadata{})),
                                           file(attachmentOf(PLOVENAttachmentFormat::audio, PLOVENMediaMetadata{}))},
                                          model),
              "Tiny CM-A does not support the pending audio, visual PDF input in PLOVEN. Remove it or select a compatible "
              "installed model.");
    // The model accepts images and the size is valid, so the message can only come from the name.
    // ".." means the parent directory in a path and cannot name a managed file.
    PLOVENAcceptedAttachment broken = attachmentOf(PLOVENAttachmentFormat::image, PLOVENMediaMetadata{.pixelWidth = 1, .pixelHeight = 1});
    broken.displayName = "..";
    EXPECT_EQ(pendingAttachmentModelIssue({file(broken)}, model),
              "One or more pending media attachments has an invalid managed reference. Remove and import the affected file "
              "again.");
    EXPECT_FALSE(pendingAttachmentModelIssue({file(attachmentOf(PLOVENAttachmentFormat::plainText))}, model));
    EXPECT_FALSE(pendingAttachmentModelIssue({}, model));
    // The hint keeps the order in which the model lists its modalities.
    EXPECT_EQ(attachmentHint(model), "Supported input: text, document, image");
    EXPECT_EQ(attachmentHint(std::nullopt), "");
}

TEST(ComposerPresentation, CapacityRowsShowTheEstimateAgainstTheWindow) {
    CuratedModel model = catalogueTest::installableModel("CM-A");
    model.contextWindowTokens = 131072;
    model.maximumOutputTokens = 8192;
    model.maximumOutputTokensIsEstimated = true;
    PLOVENInputCapacityEstimate over;
    // The estimate exceeds the window by 8,928 tokens (140000 - 131072). The remaining context
    // must then read 0 and not a negative number.
    over.estimatedInputTokens = 140000;
    over.contextWindowTokens = 131072;
    over.outputReserveTokens = 0;
    const auto rows = capacityRows(model, over, 0);
    // Five rows are the full set for an estimate without media tokens. The size is asserted
    // because the lines below index into the rows.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], (CapacityRow{"Context window", "131,072 tokens"}));
    EXPECT_EQ(rows[1], (CapacityRow{"Maximum model output", "8,192 tokens (estimated)"}));
    EXPECT_EQ(rows[2], (CapacityRow{"Estimated input", "approximately 140,000 tokens"}));
    EXPECT_EQ(rows[3], (CapacityRow{"Remaining shared context", "approximately 0 tokens"}));
    EXPECT_EQ(rows[4], (CapacityRow{"Automatic output allowance", "approximately 0 tokens"}));

    PLOVENInputCapacityEstimate capped;
    capped.estimatedInputTokens = 1000;
    capped.estimatedMediaTokens = 256;
    capped.contextWindowTokens = 131072;
    capped.outputReserveTokens = 2048;
    // The last argument is the user's output cap. With 0 the fifth row is called the automatic
    // allowance; with 2048 it is called the manual cap.
    const auto manual = capacityRows(model, capped, 2048);
    EXPECT_EQ(manual[4], (CapacityRow{"Current manual output cap", "approximately 2,048 tokens"}));
    // The media row follows the other five, so a media estimate does not shift their positions.
    EXPECT_EQ(manual[5], (CapacityRow{"Media allowance", "approximately 256 tokens"}));

    // Without declared limits both rows stay and say that the limit is unknown. The estimated flag
    // is still true from above, but adds nothing to a limit that is absent. No estimate means no
    // further rows.
    model.contextWindowTokens.reset();
    model.maximumOutputTokens.reset();
    const auto undeclared = capacityRows(model, std::nullopt, 0);
    EXPECT_EQ(undeclared, (std::vector<CapacityRow>{{"Context window", "Not independently established"},
                                                    {"Maximum model output", "Not independently declared"}}));
}

TEST(ComposerPresentation, PickersOfferPinnedModelsAndTheFourStrategies) {
    CuratedModel unpinned = catalogueTest::installableModel("CM-B");
    // A model without a revision cannot be pinned, so it must drop out of the offered models even
    // though it is otherwise installable.
    unpinned.revision.reset();
    const auto models = installedAvailableModels({catalogueTest::installableModel("CM-A"), unpinned});
    EXPECT_EQ(modelOptions(models), (std::vector<ComposerPopUpOption>{{"CM-A", "Tiny CM-A"}}));
    // A stored choice no offered model serves stays, as unavailable.
    const std::vector<CuratedModel> catalogue{catalogueTest::installableModel("CM-A"), catalogueTest::installableModel("CM-C")};
    // The revision of the model that is on offer. Paired with CM-A it is a choice that can be
    // served; paired with CM-C it is not.
    const std::string revision = *models[0].revision;
    EXPECT_EQ(unavailableModelOption("CM-A", revision, models, catalogue), std::nullopt);
    // A stored choice without a revision yields no unavailable entry.
    EXPECT_EQ(unavailableModelOption("CM-A", std::nullopt, models, catalogue), std::nullopt);
    // CM-C is in the catalogue but not on offer, so the entry takes its display name from there.
    // Its id joins model and revision with "@", which keeps it distinct from the plain id of an
    // offered model.
    EXPECT_EQ(unavailableModelOption("CM-C", revision, models, catalogue),
              (ComposerPopUpOption{"CM-C@" + revision, "Unavailable \u00b7 Tiny CM-C"}));
    // The revision counts as well as the id: CM-A is on offer, but not at "old".
    EXPECT_EQ(unavailableModelOption("CM-A", "old", models, catalogue), (ComposerPopUpOption{"CM-A@old", "Unavailable \u00b7 Tiny CM-A"}));
    // With no catalogue entry there is no display name to show, and the model id takes its place.
    EXPECT_EQ(unavailableModelOption("CM-GONE", "r", models, catalogue), (ComposerPopUpOption{"CM-GONE@r", "Unavailable \u00b7 CM-GONE"}));
    const auto strategies = contextStrategyOptions();
    ASSERT_EQ(strategies.size(), 4u);
    EXPECT_EQ(strategies[3], (ComposerPopUpOption{"summaryPlusRecent", "Summary plus recent"}));
}

}  // namespace ploven::composerPresentationTests
