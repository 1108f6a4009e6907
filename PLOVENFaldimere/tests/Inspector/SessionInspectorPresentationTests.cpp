// The inspector's sections as plain values: which turn, snapshot and reply each shows, and every row,
// note and text over stored turns that completed, were cancelled, failed or fell back.
#include "PLOVENFaldimere/Inspector/SessionInspectorEvidenceResolver.hpp"
#include "PLOVENFaldimere/Inspector/SessionInspectorPresentation.hpp"
#include "PLOVENFaldimere/tests/SessionView/SessionViewTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace ploven::sessionInspectorPresentationTests {
namespace {

using namespace sessionViewTesting;
namespace P = SessionInspectorPresentation;
namespace R = SessionInspectorEvidenceResolver;
using Kind = InspectorItem::Kind;

// Fixed forms, so that the rows read the same on every machine.
const InspectorFormats formats{
    .date = [](const Date& date) { return "date(" + std::to_string(static_cast<long long>(date.secondsSinceReferenceDate())) + ")"; },
    .seconds =
        [](double seconds) {
            // The size passed to snprintf is that of the array, so an overlong value is cut short
            // rather than written past the end. 1.5 reads "1.500 seconds", which fits easily in 32
            // bytes.
            char text[32];
            std::snprintf(text, sizeof text, "%.3f seconds", seconds);
            return std::string(text);
        },
    .rate =
        [](double rate) {
            // Two decimals are kept whatever the value: 12 reads "12.00" and 12.346 reads "12.35".
            char text[32];
            std::snprintf(text, sizeof text, "%.2f", rate);
            return std::string(text);
        },
    .byteCount = [](std::int64_t bytes) { return std::to_string(bytes) + " B"; },
};

// "label: value" per row, the kind's name for any other item.
std::vector<std::string> lines(const InspectorItems& items) {
    // Flattens items in their order, one string per item except for cards. The prefix before the
    // text tells the kinds apart, so one vector comparison checks kind, order and wording
    // together.
    std::vector<std::string> out;
    for (const auto& item : items) {
        switch (item.kind) {
            // The separator is written even for an empty value, so a blank title comes out as
            // "Title: " and is not mistaken for a missing row.
            case Kind::row: out.push_back(item.title + ": " + item.text); break;
            case Kind::emptyState: out.push_back("note " + item.title + " / " + item.text); break;
            case Kind::heading: out.push_back("heading " + item.title); break;
            // Items marked as placeholders get their own prefix, because otherwise a stored text
            // with the same words would compare equal to one the section put in for missing data.
            case Kind::textBlock: out.push_back(std::string(item.isPlaceholder ? "placeholder " : "block ") + item.text); break;
            case Kind::omission: out.push_back("omission " + item.text); break;
            case Kind::link: out.push_back("link " + item.text); break;
            // A card holds items of its own, so the function calls itself on them and indents each
            // resulting line by two spaces. A card within a card would therefore be indented by
            // four.
            case Kind::attachmentCard: {
                out.push_back("card " + item.title);
                for (const auto& row : lines(item.rows)) out.push_back("  " + row);
                break;
            }
            case Kind::milestone: out.push_back("milestone " + item.title + " | " + item.text); break;
        }
    }
    return out;
}

// Returns the first row with this label and skips other kinds, even when their title matches. An
// absent row gives nullopt, which differs from a row with an empty value, and comparing it with a
// string fails the expectation without dereferencing anything.
std::optional<std::string> valueOf(const InspectorItems& items, const std::string& label) {
    for (const auto& item : items) {
        if (item.kind == Kind::row && item.title == label) return item.text;
    }
    return std::nullopt;
}

// Keeps the order of the rows but drops notes, links and blocks. A test that also cares about a
// closing note or link has to look at the items themselves.
std::vector<std::string> labels(const InspectorItems& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        if (item.kind == Kind::row) out.push_back(item.title);
    }
    return out;
}

}  // namespace

// The turns lie at indices 0 to 4: two user turns and two replies of one request, then a user turn
// of another. The expectations refer to them by index, so adding or moving a turn means
// renumbering them.
TEST(SessionInspectorEvidence, TheSnapshotAndTheReplyComeFromTheEarliestMatchingTurnsOfTheRequest) {
    const UUID request = UUID::random();
    PLOVENTurn firstUser = userTurn("first", request);
    PLOVENTurn secondUser = userTurn("second", request);
    secondUser.requestSnapshot = snapshotFor(request, "CM-A", "rev-a");
    // The marker text shows whose snapshot was resolved. It is compared again further down with
    // "reply's", once the answer has a snapshot too.
    secondUser.requestSnapshot->transmittedText = "user's";
    PLOVENTurn answer = reply(PLOVENTurnState::completed, "answer", request);
    PLOVENTurn laterAnswer = reply(PLOVENTurnState::completed, "again", request);
    PLOVENTurn otherRequest = userTurn("other");
    const PLOVENSession session = sessionWith({firstUser, secondUser, answer, laterAnswer, otherRequest});

    // A user turn without a snapshot takes the second user turn's; an assistant turn without one
    // too, and is its own reply.
    EXPECT_EQ(R::snapshot(&session.turns[0], session)->transmittedText, "user's");
    // Addresses are compared, not contents: the resolver hands back a pointer to the turn inside
    // the given session, so the result is tied to that session's turn list.
    EXPECT_EQ(R::assistantTurn(&session.turns[0], session), &session.turns[2]);
    EXPECT_EQ(R::snapshot(&session.turns[3], session)->transmittedText, "user's");
    // The later answer resolves to itself although the answer at index 2 comes first. The search
    // for the earliest reply applies only when the selected turn is not a reply.
    EXPECT_EQ(R::assistantTurn(&session.turns[3], session), &session.turns[3]);
    // A turn of its own request with no reply yet.
    EXPECT_EQ(R::snapshot(&session.turns[4], session), nullptr);
    EXPECT_EQ(R::assistantTurn(&session.turns[4], session), nullptr);

    // The reply's own snapshot wins over the user turn's.
    PLOVENSession own = session;
    // The change is made on a copy so that the first session keeps its answer without a snapshot.
    // The turn passed in must then come from the copy as well, since turn and session are looked
    // up together.
    own.turns[2].requestSnapshot = snapshotFor(request, "CM-B", "rev-b");
    own.turns[2].requestSnapshot->transmittedText = "reply's";
    EXPECT_EQ(R::snapshot(&own.turns[2], own)->transmittedText, "reply's");

    // An identifier of no turn of the session resolves nothing.
    EXPECT_EQ(R::selectedTurn(UUID::random(), session), nullptr);
    EXPECT_EQ(R::selectedTurn(std::nullopt, session), nullptr);
    EXPECT_EQ(R::selectedTurn(session.turns[1].id, session), &session.turns[1]);
    // A null turn resolves to null, so the result of selectedTurn can be passed straight on
    // without a check in between.
    EXPECT_EQ(R::snapshot(nullptr, session), nullptr);
    EXPECT_EQ(R::assistantTurn(nullptr, session), nullptr);
}

TEST(SessionInspectorPanel, SectionIdentifiersTitlesAndSubtitle) {
    // The identifier is made from the title: lower case, with hyphens for spaces, behind a fixed
    // prefix. "Attachment Storage Audit" thus ends in "attachment-storage-audit", and rewording a
    // title changes its identifier too.
    EXPECT_EQ(P::sectionIdentifier(P::title(P::Section::performanceAndMemory)), "session-inspector-section-performance-and-memory");
    EXPECT_EQ(P::sectionIdentifier(P::title(P::Section::attachmentStorageAudit)), "session-inspector-section-attachment-storage-audit");
    // A set drops duplicates, so its size equals the number of sections only while no two titles
    // lead to the same identifier.
    std::set<std::string> identifiers;
    for (const auto section : P::allSections) identifiers.insert(P::sectionIdentifier(P::title(section)));
    EXPECT_EQ(identifiers.size(), P::allSections.size());
    EXPECT_EQ(P::subtitle(true), "Session and selected request metadata");
    EXPECT_EQ(P::subtitle(false), "Session metadata");
}

TEST(SessionInspectorPanel, TheSessionSectionNamesItsNotebookAndFolderOrSaysWhyNot) {
    PLOVENSession session = sessionWith({userTurn("a"), reply(PLOVENTurnState::completed, "b")});
    // An empty title is shown as it is: the row stays with nothing after the label, and no
    // substitute text appears.
    session.title = "";
    session.createdAt = at(10);
    session.updatedAt = at(20);
    session.isPinned = true;
    session.isArchived = true;
    const PLOVENProject notes{.id = UUID::random(), .name = "Notes"};
    PLOVENNotebookFolder drafts;
    drafts.id = UUID::random();
    drafts.name = "Drafts";
    session.projectID = notes.id;
    session.folderID = drafts.id;

    // The complete list is compared, so the order of the rows is fixed along with their values.
    // The turn count of 2 comes from the two turns given to the session.
    EXPECT_EQ(lines(P::sessionSection(session, {notes}, {drafts}, formats)),
              (std::vector<std::string>{"Title: ", "Session ID: " + session.id.uuidString(), "Created: date(10)",
                                        "Updated: date(20)", "Pinned: Yes", "State: Archived", "Notebook: Notes",
                                        "Folder: Drafts", "Turns: 2", "Stored attachments: 0"}));

    // A deleted notebook and a folder no longer listed; then no folder at all.
    const auto gone = P::sessionSection(session, {}, {}, formats);
    // The two lookups end differently when nothing matches: an unknown notebook reads
    // "Unassigned", while an unknown folder falls back to its raw identifier.
    EXPECT_EQ(valueOf(gone, "Notebook"), "Unassigned");
    EXPECT_EQ(valueOf(gone, "Folder"), drafts.id.uuidString());
    session.folderID.reset();
    session.projectID.reset();
    session.isPinned = false;
    session.isArchived = false;
    const auto plain = P::sessionSection(session, {notes}, {drafts}, formats);
    // Without a folder the row disappears, whereas the notebook row remains and reads just as it
    // does for a notebook that is not in the list.
    EXPECT_EQ(valueOf(plain, "Folder"), std::nullopt);
    EXPECT_EQ(valueOf(plain, "Notebook"), "Unassigned");
    EXPECT_EQ(valueOf(plain, "Pinned"), "No");
    EXPECT_EQ(valueOf(plain, "State"), "Active");
}

TEST(SessionInspectorRequest, TheSelectedRequestShowsTheTurnThenTheSnapshotsFacts) {
    const UUID request = UUID::random();
    PLOVENTurn streaming = reply(PLOVENTurnState::streaming, "", request);
    streaming.createdAt = at(5);
    // Without a snapshot the section ends after the six rows about the turn. A missing completion
    // date still gets its row, reading "Not recorded".
    EXPECT_EQ(lines(P::selectedRequestSection(streaming, nullptr, formats)),
              (std::vector<std::string>{"Selected turn: PLOVEN", "Turn ID: " + streaming.id.uuidString(),
                                        "Request ID: " + request.uuidString(), "State: Streaming", "Created: date(5)",
                                        "Completed: Not recorded"}));

    PLOVENRequestSnapshot snapshot = snapshotFor(request, "CM-A", "rev-a", at(4));
    snapshot.contextStrategy = PLOVENContextStrategy::summaryPlusRecent;
    // Requested and effective limits differ on purpose in this data, so a mix-up of the two rows
    // would show in the expectations below.
    snapshot.parameters.requestedMaxOutputTokens = 4096;
    snapshot.parameters.effectiveMaxOutputTokens = 2048;
    PLOVENTurn user = userTurn("q", request);
    user.completedAt = at(6);
    const auto rows = P::selectedRequestSection(user, &snapshot, formats);
    EXPECT_EQ(valueOf(rows, "Selected turn"), "User");
    EXPECT_EQ(valueOf(rows, "Completed"), "date(6)");
    EXPECT_EQ(valueOf(rows, "Snapshot"), "date(4)");
    EXPECT_EQ(valueOf(rows, "Context strategy"), "Summary plus recent");
    EXPECT_EQ(valueOf(rows, "Output requested"), "4096 tokens");
    EXPECT_EQ(valueOf(rows, "Output effective"), "2048 tokens");
    // Ten rows are the six about the turn plus snapshot date, context strategy, requested output
    // and effective output.
    EXPECT_EQ(rows.size(), 10U) << "no retry or fallback link";

    // A requested limit of zero stands for no explicit limit and reads "Automatic" instead of "0
    // tokens".
    snapshot.parameters.requestedMaxOutputTokens = 0;
    snapshot.retryOfRequestID = UUID::random();
    snapshot.fallbackFromRequestID = UUID::random();
    const auto linked = P::selectedRequestSection(user, &snapshot, formats);
    EXPECT_EQ(valueOf(linked, "Output requested"), "Automatic");
    // This has to be an ASSERT: the next lines index rows 10 and 11, which would lie past the end
    // of a shorter list.
    ASSERT_EQ(linked.size(), 12U);
    EXPECT_EQ(lines(linked)[10], "Retry of: " + snapshot.retryOfRequestID->uuidString());
    EXPECT_EQ(lines(linked)[11], "Fallback from request: " + snapshot.fallbackFromRequestID->uuidString());

    struct Case {
        PLOVENTurnState state;
        PLOVENContextStrategy strategy;
        std::string stateText;
        std::string strategyText;
    };
    for (const Case& c :
         std::vector<Case>{{PLOVENTurnState::completed, PLOVENContextStrategy::noMemory, "Completed", "No memory"},
                           // As the reply's card calls it.
                           {PLOVENTurnState::cancelled, PLOVENContextStrategy::fullContext, "Stopped", "Full context"},
                           {PLOVENTurnState::failed, PLOVENContextStrategy::recentTurns, "Failed", "Recent turns"}}) {
        // Only the state comes from the turn. The strategy is read from the one snapshot that each
        // pass changes in place, so every case must set it.
        PLOVENTurn turn = reply(c.state, "", request);
        snapshot.contextStrategy = c.strategy;
        const auto caseRows = P::selectedRequestSection(turn, &snapshot, formats);
        EXPECT_EQ(valueOf(caseRows, "State"), c.stateText);
        EXPECT_EQ(valueOf(caseRows, "Context strategy"), c.strategyText);
    }
}

TEST(SessionInspectorRequest, TheContextSentShowsWhatWentWithTheRequestExactly) {
    // Without a snapshot the section is not empty: it holds a single note telling the user what to
    // select.
    EXPECT_EQ(lines(P::contextSentSection(nullptr)),
              (std::vector<std::string>{"note No request snapshot / Select a turn associated with a saved Local-model request."}));

    PLOVENRequestSnapshot snapshot = snapshotFor(UUID::random(), "CM-A", "rev-a");
    snapshot.includedTurnIDs = {UUID::random(), UUID::random()};
    snapshot.budget.directPromptCharacters = 12;
    snapshot.budget.directPromptUTF8Bytes = 14;
    snapshot.budget.transmittedCharacters = 1200;
    // Two spaces count as recorded text and are shown unaltered. The expected line "block   " is
    // the prefix "block " followed by those two spaces; only a truly empty text leads to the
    // placeholder.
    snapshot.transmittedText = "  ";
    snapshot.omissions = {"The summary was too old.", "Two turns were left out."};
    snapshot.budget.measurementNote = "Characters are grapheme clusters.";
    // Only one of the two character figures: no preflight row.
    EXPECT_EQ(lines(P::contextSentSection(&snapshot)),
              (std::vector<std::string>{"Included turns: 2", "Direct prompt: 12 characters \u00B7 14 UTF-8 bytes", "Attachments: 0",
                                        "heading Exact transmitted text", "block   ", "omission The summary was too old.",
                                        "omission Two turns were left out.", "block Characters are grapheme clusters."}));

    // With the limit added to the 1200 transmitted characters, both figures exist and the
    // preflight row appears. The 1200 stays although the text is cleared below, because the row
    // uses the recorded budget and does not count the text.
    snapshot.budget.provisionalContextCharacterLimit = 48000;
    snapshot.includedSummaryID = UUID::random();
    snapshot.transmittedText.clear();
    snapshot.omissions.clear();
    snapshot.budget.measurementNote.clear();
    const auto full = P::contextSentSection(&snapshot);
    EXPECT_EQ(valueOf(full, "Included summary"), snapshot.includedSummaryID->uuidString());
    EXPECT_EQ(valueOf(full, "Context preflight"), "1200 of 48000 provisional characters");
    const auto all = lines(full);
    // The two placeholders stand next to each other at the end, which also shows that an empty
    // list of omissions adds neither an item nor a placeholder between them.
    EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()),
              (std::vector<std::string>{"placeholder No transmitted text was recorded.",
                                        "placeholder No context measurement note was recorded."}));
}

TEST(SessionInspectorModel, IdentityFallbackAndAuditFacts) {
    const UUID request = UUID::random();
    const PLOVENTurn turn = reply(PLOVENTurnState::completed, "", request);
    const auto catalogue = catalogueOf({curatedModel("CM-B", "rev-b", "Granite")});

    // No snapshot: the turn's own model; no catalogue record for it.
    EXPECT_EQ(lines(P::modelSection(turn, nullptr, catalogue)),
              (std::vector<std::string>{"Provider: Local", "Execution: Selected model", "Model ID: CM-A", "Revision: rev-a",
                                        "note Model audit metadata unavailable / The saved model ID and revision remain visible above."}));

    // The snapshot names CM-B while the turn itself carries CM-A. The section must follow the
    // snapshot, which also lets it find the catalogue record.
    PLOVENRequestSnapshot snapshot = snapshotFor(request, "CM-B", "rev-b");
    EXPECT_EQ(lines(P::modelSection(turn, &snapshot, catalogue)),
              (std::vector<std::string>{"Provider: Local", "Execution: Selected model", "Model ID: CM-B", "Revision: rev-b",
                                        "Name: Granite", "Publisher: Publisher", "Licence: Apache-2.0",
                                        "Usage boundary: Commercial use allowed",
                                        "link https://huggingface.co/publisher/Granite"}))
        << "the link is the hub's page of the repository";
    // A repository that forms no address: the four rows stay, the link goes.
    auto unnamed = catalogueOf({curatedModel("CM-B", "rev-b", "Granite")});
    unnamed.models[0].repository = "not a repository";
    const auto withoutLink = P::modelSection(turn, &snapshot, unnamed);
    EXPECT_EQ(valueOf(withoutLink, "Usage boundary"), "Commercial use allowed");
    EXPECT_NE(withoutLink.back().kind, Kind::link);

    // A fallback that recorded nothing but the model it came from; a catalogue pinned elsewhere.
    snapshot.fallbackFromModelID = "CM-A";
    // The model ID matches but the catalogue holds rev-c and the snapshot rev-b. Both have to
    // agree before a record's name, publisher and licence are shown, so the section closes with
    // the note instead.
    const auto fallback = P::modelSection(turn, &snapshot, catalogueOf({curatedModel("CM-B", "rev-c", "Granite")}));
    // The ID of the earlier model is enough to turn the section into a fallback. Details that were
    // not recorded keep their rows and read "Not recorded", so the list of labels stays the same.
    EXPECT_EQ(labels(fallback), (std::vector<std::string>{"Provider", "Execution", "Requested model ID", "Requested revision",
                                                          "Fallback reason code", "Fallback reason", "Model ID", "Revision"}));
    EXPECT_EQ(valueOf(fallback, "Execution"), "Fallback");
    EXPECT_EQ(valueOf(fallback, "Requested revision"), "Not recorded");
    EXPECT_EQ(valueOf(fallback, "Fallback reason code"), "Not recorded");
    EXPECT_EQ(valueOf(fallback, "Fallback reason"), "Not recorded");
    EXPECT_EQ(fallback.back().kind, Kind::emptyState);

    snapshot.fallbackFromModelRevision = "rev-a";
    snapshot.fallbackReasonCode = RuntimeErrorCode::insufficientMemory;
    snapshot.fallbackReason = "Not enough memory.";
    // No catalogue at all is accepted too: the fallback rows are built from the snapshot alone.
    const auto recorded = P::modelSection(turn, &snapshot, std::nullopt);
    EXPECT_EQ(valueOf(recorded, "Requested revision"), "rev-a");
    // The code is shown by its enumerator's name, so renaming the enumerator would change what the
    // panel displays. The reason beside it is the stored sentence.
    EXPECT_EQ(valueOf(recorded, "Fallback reason code"), "insufficientMemory");
    EXPECT_EQ(valueOf(recorded, "Fallback reason"), "Not enough memory.");
}

}  // namespace ploven::sessionInspectorPresentationTests
