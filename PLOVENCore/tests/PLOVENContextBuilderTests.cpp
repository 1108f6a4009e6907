/*
 * Pins down how a session, a prompt, a strategy and attachments become the request snapshot that
 * is sent. Tables compare the transmitted text character for character, together with the included
 * turns, the attachment references and the ordered notes about what was left out. Prior turns are
 * chosen first, from newest to oldest within a character limit; the chosen turns then decide which
 * stored attachments come along. The prompt and the explicit attachments are not cut by that
 * limit. Later tests cover media files, the remaining snapshot fields and the way characters are
 * counted.
 */
#include "PLOVENCore/ContextAssembly/PLOVENContextBuilder.hpp"

#include "ContextAssemblyTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace ploven::plovenContextBuilderTests {

namespace {

using namespace ploven::contextTest;
using Strategy = PLOVENContextStrategy;
using Format = PLOVENAttachmentFormat;

// The closing note of a request that transmits no attachment; it disappears as soon as one is
// sent.
constexpr std::string_view noAttachmentsNote = "No attachments were selected or transmitted.";
const PLOVENContextBuildPolicy provisional = PLOVENContextBuildPolicy::provisionalV1;

// Fills in what most tests do not vary: request id, date, model and revision. The 0 is the output
// token cap, and the two nullopt at the end stand for the retried request and the persona.
PLOVENRequestSnapshot build(const PLOVENSession& session, const std::string& prompt, Strategy strategy,
                            const std::vector<PLOVENAcceptedAttachment>& attachments = {},
                            const std::unordered_set<UUID>& excluded = {},
                            const PLOVENContextBuildPolicy& policy = provisional) {
    return PLOVENContextBuilder::buildSnapshot(fixedID(1, 0x70), Date::fromSecondsSinceReferenceDate(750000000),
                                               "CM-TEST", "rev-1", session, prompt, strategy, 0, attachments, excluded,
                                               policy, std::nullopt, std::nullopt);
}

// Turns built by the test support carry fixedID(n) for their number n, so the tables can name
// turns by plain numbers.
std::vector<UUID> turnIDs(const std::vector<std::uint8_t>& numbers) {
    std::vector<UUID> ids;
    for (const std::uint8_t n : numbers) ids.push_back(fixedID(n));
    return ids;
}

std::vector<UUID> referencedIDs(const PLOVENRequestSnapshot& snapshot) {
    std::vector<UUID> ids;
    for (const PLOVENAttachmentReference& reference : snapshot.attachmentReferences) ids.push_back(reference.id);
    return ids;
}

// Rebuilds the expected text block from the attachment itself. Blocks are joined by a blank line,
// and the table adds the "[Attachments]" heading before the first one.
std::string block(const PLOVENAcceptedAttachment& attachment) {
    return "--- Attachment: " + attachment.displayName + " ---\nFormat: " + std::string(enumText(attachment.format)) +
           "\nSHA-256: " + attachment.contentSHA256 + "\n" + attachment.extractedText + "\n--- End attachment ---";
}

// Ten completed turns "t1" to "t10", odd ones from the user.
std::vector<PLOVENTurn> tenTurns() {
    std::vector<PLOVENTurn> turns;
    for (std::uint8_t n = 1; n <= 10; ++n) {
        turns.push_back(n % 2 ? user(n, "t" + std::to_string(n)) : assistant(n, "t" + std::to_string(n)));
    }
    return turns;
}

}  // namespace

TEST(PLOVENContextBuilderTests, InvalidPolicyIsRefusedBeforeAnythingElse) {
    // Zero is refused in either field, and so are negative values; both limits must be at least 1.
    for (const PLOVENContextBuildPolicy policy :
         {PLOVENContextBuildPolicy{0, 6}, PLOVENContextBuildPolicy{12000, 0}, PLOVENContextBuildPolicy{-1, -1}}) {
        // Caught by hand instead of with EXPECT_THROW, because both the code and the sentence are
        // checked.
        try {
            build(session({user(1, "Hi")}), "Hello", Strategy::noMemory, {}, {}, policy);
            FAIL() << "policy " << policy.maximumTransmittedCharacters << "/" << policy.recentTurnLimit
                   << " was accepted";
        } catch (const PLOVENContextBuildError& error) {
            EXPECT_EQ(error.code(), PLOVENContextBuildError::Code::invalidPolicy);
            EXPECT_STREQ(error.what(), "The Local context policy is invalid.");
        }
    }
    // The smallest valid policy. "Hello" alone is longer than one character and still goes
    // through, since the limit restricts prior turns and not the request.
    EXPECT_NO_THROW(build(session({}), "Hello", Strategy::fullContext, {}, {}, {1, 1}));
}

TEST(PLOVENContextBuilderTests, HistoryStrategiesLayOutTheExactTransmittedText) {
    struct Case {
        std::string name;
        PLOVENSession session;
        // Full context offers every completed turn, recent turns the newest ones up to the
        // policy's turn limit. Summary plus recent first drops the turns its summary covers and
        // then applies that turn limit to the rest. No memory offers none. Whatever is offered
        // must still pass the character limit.
        Strategy strategy;
        std::string prompt;
        // A turn costs its line plus one newline. With a limit of 52 and a base of 40, "User:
        // abcde" costs 11 + 1 and lands exactly on 52, while "PLOVEN: abcd" costs 12 + 1 and would
        // make 53. The walk stops at that first refusal, so the older "User: a" is not tried,
        // although it would reach only 48.
        PLOVENContextBuildPolicy policy;
        // Full context and recent turns keep both headings even with no turns to show. No memory
        // sends the bare prompt, and so does summary plus recent when it has neither a usable
        // summary nor a turn that fits.
        std::string text;
        // Turns are picked from newest to oldest but listed, like their lines in the text, from
        // oldest to newest.
        std::vector<std::uint8_t> includedTurns;
        // The order is part of the contract: non-completed turns first, then those dropped by the
        // strategy, then those dropped by the limit, and the attachment note last. A count of zero
        // produces no note.
        std::vector<std::string> omissions;
        // Stays false for a blank summary: it is treated as absent, so the turns it claims to
        // cover are sent again as ordinary context.
        bool includesSummary = false;
    };
    const std::string noAttachments(noAttachmentsNote);
    // Turn 3 failed, so it is missing from the text and merely counted in a note. No memory
    // differs: its total of prior turns includes the failed ones.
    const std::vector<PLOVENTurn> conversation{user(1, "Hello"), assistant(2, "Hi there"),
                                               user(3, "ignored", PLOVENTurnState::failed), user(4, "Next question"),
                                               assistant(5, "Answer")};
    // Two rows combine several limits. With ten turns and a limit of 60, the window first keeps t5
    // to t10 and notes 4 older ones; t10 then brings the base of 40 to 52, and t9 would need 9
    // more, making 61, so 5 recent ones are noted. In the summary row, turns 1 and 2 are covered
    // and 4 was cancelled; of 3 and 5 the turn limit of 1 keeps 5. The covered id 99 matches no
    // turn and changes nothing.
    const Case cases[] = {
        {"full context without turns",
         session({}),
         Strategy::fullContext,
         "Hi",
         provisional,
         "[Session context]\n\n\n[Current request]\nHi",
         {},
         {noAttachments}},
        {"full context carries every completed turn",
         session(conversation),
         Strategy::fullContext,
         "Go on",
         provisional,
         "[Session context]\nUser: Hello\nPLOVEN: Hi there\nUser: Next question\nPLOVEN: Answer\n\n[Current "
         "request]\nGo on",
         {1, 2, 4, 5},
         {"1 non-completed prior turn(s) were omitted from context.", noAttachments}},
        {"no memory counts every turn and sends no framing",
         session({user(1, "a"), assistant(2, "b", PLOVENTurnState::failed), user(3, "c")}),
         Strategy::noMemory,
         "Hi",
         provisional,
         "Hi",
         {},
         {"1 non-completed prior turn(s) were omitted from context.",
          "All 3 prior Session turn(s) were omitted because the selected strategy was No memory.", noAttachments}},
        {"no memory on an empty session",
         session({}),
         Strategy::noMemory,
         "Hi",
         provisional,
         "Hi",
         {},
         {noAttachments}},
        // Base 40 ("[Session context]\n" + "\n\n[Current request]\n" + "Hi"): an 11-character line just fits 52.
        {"newest line that reaches the limit exactly is taken",
         session({user(1, "a"), user(2, "abcde")}),
         Strategy::fullContext,
         "Hi",
         {52, 6},
         "[Session context]\nUser: abcde\n\n[Current request]\nHi",
         {2},
         {"1 oldest compatible turn(s) were omitted by the provisional prior-context selection limit.", noAttachments}},
        {"a refused turn ends the walk even when an older one would fit",
         session({user(1, "a"), assistant(2, "abcd")}),
         Strategy::fullContext,
         "Hi",
         {52, 6},
         "[Session context]\n\n\n[Current request]\nHi",
         {},
         {"2 oldest compatible turn(s) were omitted by the provisional prior-context selection limit.", noAttachments}},
        {"a request longer than the limit still goes out whole",
         session({user(1, "a"), assistant(2, "b"), user(3, "c")}),
         Strategy::fullContext,
         std::string(100, 'x'),
         {50, 6},
         "[Session context]\n\n\n[Current request]\n" + std::string(100, 'x'),
         {},
         {"3 oldest compatible turn(s) were omitted by the provisional prior-context selection limit.", noAttachments}},
        {"recent turns keeps the newest window",
         session(tenTurns()),
         Strategy::recentTurns,
         "Hi",
         provisional,
         "[Session context]\nUser: t5\nPLOVEN: t6\nUser: t7\nPLOVEN: t8\nUser: t9\nPLOVEN: t10\n\n[Current "
         "request]\nHi",
         {5, 6, 7, 8, 9, 10},
         {"4 older compatible turn(s) were omitted by the Recent turns policy.", noAttachments}},
        {"recent turns notes the window before the limit",
         session(tenTurns()),
         Strategy::recentTurns,
         "Hi",
         {60, 6},
         "[Session context]\nPLOVEN: t10\n\n[Current request]\nHi",
         {10},
         {"4 older compatible turn(s) were omitted by the Recent turns policy.",
          "5 recent compatible turn(s) were omitted by the provisional prior-context selection limit.", noAttachments}},
        {"recent turns without turns keeps the framing",
         session({}),
         Strategy::recentTurns,
         "Hi",
         provisional,
         "[Session context]\n\n\n[Current request]\nHi",
         {},
         {noAttachments}},
        {"summary replaces the turns it covers and is sent untrimmed",
         session({user(1, "Old q"), assistant(2, "Old a"), user(3, "New q"),
                  assistant(4, "New a", PLOVENTurnState::cancelled), assistant(5, "New a2")},
                 summary("  Earlier we discussed X.  ", {fixedID(1), fixedID(2), fixedID(99)})),
         Strategy::summaryPlusRecent,
         "Hi",
         {12000, 1},
         "[Session summary]\n  Earlier we discussed X.  \n\n[Recent context]\nPLOVEN: New a2\n\n[Current "
         "request]\nHi",
         {5},
         {"1 non-completed prior turn(s) were omitted from context.",
          "1 compatible turn(s) were omitted by the Summary plus recent policy.", noAttachments},
         true},
        {"summary covering every turn leaves the recent section empty",
         session({user(1, "q"), assistant(2, "a")}, summary("S", {fixedID(1), fixedID(2)})),
         Strategy::summaryPlusRecent,
         "Hi",
         provisional,
         "[Session summary]\nS\n\n[Recent context]\n\n\n[Current request]\nHi",
         {},
         {noAttachments},
         true},
        {"summary too long for any turn",
         session({user(1, "q")}, summary(std::string(30, 's'), {})),
         Strategy::summaryPlusRecent,
         "Hi",
         {70, 6},
         "[Session summary]\n" + std::string(30, 's') + "\n\n[Recent context]\n\n\n[Current request]\nHi",
         {},
         {"1 compatible turn(s) were omitted by the provisional prior-context selection limit.", noAttachments},
         true},
        {"blank summary is ignored with its covered turns",
         session({user(1, "Kept")}, summary("  \n\t ", {fixedID(1)})),
         Strategy::summaryPlusRecent,
         "Hi",
         provisional,
         "[Session context]\nUser: Kept\n\n[Current request]\nHi",
         {1},
         {noAttachments}},
        {"no summary and no turns sends the request alone",
         session({}),
         Strategy::summaryPlusRecent,
         "Hi",
         provisional,
         "Hi",
         {},
         {noAttachments}},
        {"no summary and no turn fitting sends the request alone",
         session({user(1, "abc")}),
         Strategy::summaryPlusRecent,
         "Hi",
         {45, 6},
         "Hi",
         {},
         {"1 compatible turn(s) were omitted by the provisional prior-context selection limit.", noAttachments}},
    };
    // The summary row with a limit of 70 also measures its headings: 18 + 30 + 19 + 20 + 2 make 89
    // before any turn, so no turn fits, yet the summary and the request go out whole. In the row
    // with a limit of 45 the framing counts as well: 40 + 10 is too much for "User: abc", although
    // the framing is then dropped from the text.
    for (const Case& c : cases) {
        const PLOVENRequestSnapshot snapshot = build(c.session, c.prompt, c.strategy, {}, {}, c.policy);
        EXPECT_EQ(snapshot.transmittedText, c.text) << c.name;
        EXPECT_EQ(snapshot.includedTurnIDs, turnIDs(c.includedTurns)) << c.name;
        EXPECT_EQ(snapshot.omissions, c.omissions) << c.name;
        // The test support gives a summary the id fixedID(1, 0x50), which keeps it apart from the
        // id of turn 1.
        EXPECT_EQ(snapshot.includedSummaryID, c.includesSummary ? std::optional(fixedID(1, 0x50)) : std::nullopt)
            << c.name;
        // size() counts bytes, which equals characters here because the expected texts are pure
        // ASCII.
        EXPECT_EQ(snapshot.budget.transmittedCharacters, static_cast<std::int64_t>(c.text.size())) << c.name;
        EXPECT_TRUE(snapshot.attachmentReferences.empty()) << c.name;
    }
}

// Attachments come from two sources: those passed explicitly, and those stored in the session that
// an included turn refers to. Explicit ones go first, and an id or digest already seen is skipped
// without a note. A stored one that cannot be sent for another reason is noted once per reference.
TEST(PLOVENContextBuilderTests, AttachmentsAreRenderedDeduplicatedAndCarriedForward) {
    const PLOVENAcceptedAttachment notes = textAttachment(1, "notes.txt", "Line one\nLine two", 'a');
    const PLOVENAcceptedAttachment code = textAttachment(2, "main.cpp", "int main() {}", 'b', Format::sourceCode);
    // Another id and name but the digest of notes, so it counts as the same content.
    const PLOVENAcceptedAttachment sameDigest = textAttachment(3, "copy.txt", "Line one\nLine two", 'a');
    // Shares the id of sameDigest but not its digest. After notes (id 1, 'a') and sameDigest (id
    // 3, 'a'), this one (id 3, 'z') is dropped for its id alone.
    const PLOVENAcceptedAttachment reusedID = textAttachment(3, "other.txt", "Other", 'z');
    const PLOVENAcceptedAttachment pdfText = textAttachment(4, "paper.pdf", "Page text", 'c', Format::searchablePDF);
    // A scanned PDF is not carried forward on its own, even when its stored record is there; the
    // user has to attach it again.
    const PLOVENAcceptedAttachment scan =
        mediaAttachment(5, "scan.pdf", Format::scannedPDF, 'd', PLOVENMediaMetadata{});
    // Referenced by turns but never handed to a session as a stored attachment, which makes it the
    // unavailable one.
    const PLOVENAcceptedAttachment gone = textAttachment(6, "gone.txt", "lost", 'e');
    const PLOVENAcceptedAttachment photo =
        mediaAttachment(7, "photo.png", Format::image, 'f', PLOVENMediaMetadata{.pixelWidth = 64, .pixelHeight = 48});

    struct Case {
        std::string name;
        PLOVENSession session;
        std::vector<PLOVENAcceptedAttachment> attachments;
        std::unordered_set<UUID> excluded;
        PLOVENContextBuildPolicy policy;
        std::string text;
        // Ids in sending order. Media appears here too, although it adds nothing to the text.
        std::vector<UUID> references;
        std::vector<std::string> omissions;
        // Placed last with a default, so that a row names a strategy only when it differs.
        Strategy strategy = Strategy::fullContext;
    };
    PLOVENTurn renamedScanReference = referencing(user(3, "see scan"), {scan});
    // The reference and the stored record now disagree on the name. The expected note says
    // scan.pdf, so the record's name wins; for gone.txt no record exists and the name has to come
    // from the reference.
    renamedScanReference.requestSnapshot->attachmentReferences[0].displayName = "old-name.pdf";
    const std::string frame = "[Session context]\n";
    // With the frame's 18 characters these 24 make a base of 42. "User: a" costs 8 and reaches a
    // limit of 50 exactly. Under 54, "User: new" leads to 52, and the older turn, which costs 20,
    // is left out together with its attachment.
    const std::string request = "\n\n[Current request]\nLook";
    // Notes follow the turns and, within a turn, its references. That is why the row with two
    // turns naming main.cpp and gone.txt repeats both notes in turn before the one for the scan.
    // An attachment that was already sent explicitly leaves no note, as nothing is missing from
    // the request.
    const Case cases[] = {
        {"explicit text blocks in order",
         session({}),
         {notes, code, pdfText},
         {},
         provisional,
         frame + request + "\n\n[Attachments]\n" + block(notes) + "\n\n" + block(code) + "\n\n" + block(pdfText),
         {notes.id, code.id, pdfText.id},
         {}},
        {"same digest or same id is sent once",
         session({}),
         {notes, sameDigest, notes, code},
         {},
         provisional,
         frame + request + "\n\n[Attachments]\n" + block(notes) + "\n\n" + block(code),
         {notes.id, code.id},
         {}},
        // The copy's id stays seen although the copy was dropped for its digest.
        {"an id dropped for its digest stays taken", session({}), {notes, sameDigest, reusedID}, {}, provisional,
         frame + request + "\n\n[Attachments]\n" + block(notes), {notes.id}, {}},
        {"media gets no text block", session({}), {photo}, {}, provisional, frame + request, {photo.id}, {}},
        {"stored attachment of an included turn follows the explicit ones",
         session({referencing(user(1, "read this"), {code})}, {}, {code}),
         {notes},
         {},
         provisional,
         frame + "User: read this" + request + "\n\n[Attachments]\n" + block(notes) + "\n\n" + block(code),
         {notes.id, code.id},
         {}},
        {"explicit and referenced is sent once without a note",
         session({referencing(user(1, "read this"), {notes})}, {}, {notes}),
         {notes},
         {},
         provisional,
         frame + "User: read this" + request + "\n\n[Attachments]\n" + block(notes),
         {notes.id},
         {}},
        {"referenced by two turns is sent once",
         session({referencing(user(1, "a"), {code}), referencing(user(2, "b"), {code})}, {}, {code}),
         {},
         {},
         provisional,
         frame + "User: a\nUser: b" + request + "\n\n[Attachments]\n" + block(code),
         {code.id},
         {}},
        {"stored duplicate of an explicit digest is skipped silently",
         session({referencing(user(1, "a"), {sameDigest})}, {}, {sameDigest}),
         {notes},
         {},
         provisional,
         frame + "User: a" + request + "\n\n[Attachments]\n" + block(notes),
         {notes.id},
         {}},
        {"excluded, scanned and missing references each note every reference",
         session(
             {referencing(user(1, "a"), {code, gone}), referencing(user(2, "b"), {code, gone}), renamedScanReference},
             {}, {code, scan}),
         {},
         {code.id},
         provisional,
         frame + "User: a\nUser: b\nUser: see scan" + request,
         {},
         {"Stored attachment main.cpp was excluded from this request by the user.",
          "Stored attachment gone.txt could not be included because its Session record is unavailable.",
          "Stored attachment main.cpp was excluded from this request by the user.",
          "Stored attachment gone.txt could not be included because its Session record is unavailable.",
          "Stored PDF scan.pdf was not sent again automatically. Attach its original file explicitly to include it.",
          std::string(noAttachmentsNote)}},
        {"a turn left out by the limit brings no attachment",
         session({referencing(user(1, "an older turn"), {code}), user(2, "new")}, {}, {code}),
         {},
         {},
         {54, 6},
         frame + "User: new" + request,
         {},
         {"1 oldest compatible turn(s) were omitted by the provisional prior-context selection limit.",
          std::string(noAttachmentsNote)}},
        // Room is measured before stored attachments are added, so the turn stays although the
        // final text is far past the limit.
        {"carried attachments do not count against the limit",
         session({referencing(user(1, "a"), {code})}, {}, {code}),
         {},
         {},
         {50, 6},
         frame + "User: a" + request + "\n\n[Attachments]\n" + block(code),
         {code.id},
         {}},
        {"no memory carries nothing forward",
         session({referencing(user(1, "a"), {code})}, {}, {code}),
         {},
         {},
         provisional,
         "Look",
         {},
         {"All 1 prior Session turn(s) were omitted because the selected strategy was No memory.",
          std::string(noAttachmentsNote)},
         Strategy::noMemory},
    };
    for (const Case& c : cases) {
        const PLOVENRequestSnapshot snapshot =
            build(c.session, "Look", c.strategy, c.attachments, c.excluded, c.policy);
        EXPECT_EQ(snapshot.transmittedText, c.text) << c.name;
        EXPECT_EQ(referencedIDs(snapshot), c.references) << c.name;
        EXPECT_EQ(snapshot.omissions, c.omissions) << c.name;
    }
}

// Separates two lists: attachmentReferences records what was transmitted in any form, while
// mediaReferences holds just what has to be handed over as a file.
TEST(PLOVENContextBuilderTests, ReferencesListEveryTransmittedAttachmentAndMediaTravelsAsFiles) {
    PLOVENAcceptedAttachment pdf = textAttachment(1, "paper.pdf", "Page text", 'a', Format::searchablePDF);
    pdf.pageCount = 3;
    pdf.searchablePageCount = 2;
    pdf.pagesWithoutSearchableText = std::vector<std::int64_t>{3};
    // The display name contains a folder on purpose; the managed path checked below keeps only its
    // last part.
    PLOVENAcceptedAttachment photo = mediaAttachment(2, "shots/photo.png", Format::image, 'b',
                                                     PLOVENMediaMetadata{.pixelWidth = 64, .pixelHeight = 48});
    photo.declaredMIMEType = "image/png";
    // No metadata, so it is listed as a reference but not sent as a file.
    const PLOVENAcceptedAttachment bare = mediaAttachment(3, "bare.png", Format::image, 'c', std::nullopt);
    PLOVENAcceptedAttachment empty =
        mediaAttachment(4, "empty.wav", Format::audio, 'd', PLOVENMediaMetadata{.durationMilliseconds = 10});
    // It has metadata but no bytes, the other reason for not travelling as a file.
    empty.byteCount = 0;

    const PLOVENRequestSnapshot snapshot = build(session({}), "Look", Strategy::noMemory, {pdf, photo, bare, empty});
    // Later lines index into the list, so a wrong size has to stop the test here.
    ASSERT_EQ(snapshot.attachmentReferences.size(), 4u);
    const PLOVENAttachmentReference& first = snapshot.attachmentReferences[0];
    EXPECT_EQ(first.id, pdf.id);
    EXPECT_EQ(first.displayName, "paper.pdf");
    EXPECT_EQ(first.format, Format::searchablePDF);
    EXPECT_EQ(first.byteCount, pdf.byteCount);
    // "Page text" has 9 characters; the count is taken from the extracted text and not from the
    // file's size.
    EXPECT_EQ(first.extractedCharacterCount, 9);
    EXPECT_EQ(first.pageCount, 3);
    EXPECT_EQ(first.searchablePageCount, 2);
    EXPECT_EQ(first.pagesWithoutSearchableText, std::vector<std::int64_t>{3});
    EXPECT_EQ(first.contentSHA256, digest('a'));
    EXPECT_EQ(snapshot.attachmentReferences[1].mediaMetadata, photo.mediaMetadata);
    // The two media items that do not travel as files are marked as transmitted as well, with no
    // reason given.
    for (const PLOVENAttachmentReference& reference : snapshot.attachmentReferences) {
        EXPECT_EQ(reference.transmissionState, "TRANSMITTED");
        EXPECT_EQ(reference.reason, std::nullopt);
    }

    // Only the image with metadata and bytes travels as a file.
    ASSERT_TRUE(snapshot.mediaReferences.has_value());
    ASSERT_EQ(snapshot.mediaReferences->size(), 1u);
    const RuntimeMediaReference& media = snapshot.mediaReferences->front();
    EXPECT_EQ(media.kind, PLOVENMediaKind::image);
    // The path is relative: the attachment's id as the folder, then the file name without
    // "shots/".
    EXPECT_EQ(media.managedRelativePath, photo.id.uuidString() + "/photo.png");
    EXPECT_EQ(media.mediaType, "image/png");
    EXPECT_EQ(media.sha256, digest('b'));
    // The PDF alone contributes text, and with no memory the prompt has no headings around it.
    EXPECT_EQ(snapshot.transmittedText, "Look\n\n[Attachments]\n" + block(pdf));
    EXPECT_EQ(snapshot.omissions, std::vector<std::string>{});

    const PLOVENRequestSnapshot plain = build(session({}), "Look", Strategy::noMemory);
    // Without media the list is present but empty, which is not the same as nullopt.
    ASSERT_TRUE(plain.mediaReferences.has_value());
    EXPECT_TRUE(plain.mediaReferences->empty());
}

TEST(PLOVENContextBuilderTests, SnapshotCarriesTheRequestAndItsMeasurements) {
    // "é" as e + combining acute and a toned thumbs-up: 4 characters in 13 bytes.
    const std::string prompt = "e\u0301 \U0001F44D\U0001F3FD!";
    PLOVENPersonaSnapshot persona;
    persona.profileID = "ploven-companion";
    persona.instructions = "Be kind.";
    const UUID requestID = fixedID(9, 0x70);
    const UUID retryOf = fixedID(8, 0x70);
    const Date capturedAt = Date::fromSecondsSinceReferenceDate(760000000);

    // Calls the builder directly, because the helper fixes the very arguments that are checked
    // here.
    const PLOVENRequestSnapshot snapshot =
        PLOVENContextBuilder::buildSnapshot(requestID, capturedAt, "CM-A", "rev-a", session({user(1, "Hi")}), prompt,
                                            Strategy::fullContext, 512, {}, {}, {1000, 6}, retryOf, persona);
    EXPECT_EQ(snapshot.schemaVersion, 4);
    EXPECT_EQ(snapshot.requestID, requestID);
    EXPECT_EQ(snapshot.capturedAt, capturedAt);
    EXPECT_EQ(snapshot.modelID, "CM-A");
    EXPECT_EQ(snapshot.modelRevision, "rev-a");
    EXPECT_EQ(snapshot.contextStrategy, Strategy::fullContext);
    EXPECT_EQ(snapshot.directPrompt, prompt);
    EXPECT_EQ(snapshot.transmittedText, "[Session context]\nUser: Hi\n\n[Current request]\n" + prompt);
    // The single cap of 512 fills both leading fields, and the remaining parameters stay unset.
    EXPECT_EQ(snapshot.parameters, (PLOVENGenerationParameters{512, 512, std::nullopt, std::nullopt, std::nullopt}));

    // The budget is compared as a whole, so a field not assigned here must still hold its default
    // in the snapshot.
    PLOVENRequestBudget budget;
    budget.directPromptCharacters = 4;
    budget.directPromptUTF8Bytes = 13;
    budget.runtimeOutputCapTokens = 512;
    budget.effectiveOutputTokens = 512;
    budget.measurementNote =
        "Context assembly used the explicit provisional prior-context selection policy. Accepted current request and "
        "attachment content are not rejected by that character policy; selected-model tokenizer, context-window, and "
        "request-memory budgeting remain authoritative.";
    budget.provisionalContextCharacterLimit = 1000;
    // The text before the prompt takes 18 + 8 + 20 = 46 characters: the first heading, "User: Hi"
    // and the second heading. It is ASCII, so the same 46 serves for bytes, and only the prompt's
    // share differs, 4 against 13.
    budget.transmittedCharacters = 46 + 4;
    budget.transmittedUTF8Bytes = 46 + 13;
    EXPECT_EQ(snapshot.budget, budget);

    EXPECT_EQ(snapshot.retryOfRequestID, retryOf);
    EXPECT_EQ(snapshot.persona, persona);
    EXPECT_EQ(snapshot.contextAssemblyVersion, PLOVENContextBuilder::assemblyVersion);
    // The literal backs up the comparison with the constant, so raising the version has to be done
    // here too.
    EXPECT_EQ(snapshot.contextAssemblyVersion, 1);
    EXPECT_EQ(snapshot.includedSummaryID, std::nullopt);
    // A request built this way is no fallback, so these fields stay empty even though it retries
    // another request.
    EXPECT_EQ(snapshot.fallbackFromRequestID, std::nullopt);
    EXPECT_EQ(snapshot.fallbackFromModelID, std::nullopt);
    EXPECT_EQ(snapshot.fallbackFromModelRevision, std::nullopt);
    EXPECT_EQ(snapshot.fallbackReasonCode, std::nullopt);
    EXPECT_EQ(snapshot.fallbackReason, std::nullopt);
    EXPECT_EQ(snapshot.qwen4Configuration, std::nullopt);
}

// The ten code points of the flags pair up into five characters. 40 + 11 + 1 meets the limit of
// 52; counting code points would need 57, and counting bytes 87, and either would refuse the turn.
TEST(PLOVENContextBuilderTests, TurnLinesAreMeasuredInCharactersNotBytes) {
    // Base 40; "User: " + five flags is 11 characters (and 46 bytes) and fits a limit of 52.
    const std::string flags =
        "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA\U0001F1EE\U0001F1F9\U0001F1EA\U0001F1F8"
        "\U0001F1EC\U0001F1E7";
    const PLOVENRequestSnapshot taken = build(session({user(1, flags)}), "Hi", Strategy::fullContext, {}, {}, {52, 6});
    EXPECT_EQ(taken.includedTurnIDs, turnIDs({1}));
    const PLOVENRequestSnapshot refused =
        build(session({user(1, flags + "x")}), "Hi", Strategy::fullContext, {}, {}, {52, 6});
    EXPECT_TRUE(refused.includedTurnIDs.empty());
}

}  // namespace ploven::plovenContextBuilderTests
