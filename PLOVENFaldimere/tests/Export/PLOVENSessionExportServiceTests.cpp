/*
 * Exercises the session export from end to end: file-safe naming, choice of a fresh folder, the
 * written documents, the copied attachments and the manifest that describes them. A typical test
 * builds a session from the small helpers, places managed copies on disk, calls exportSession with
 * a fixed time and then reads the resulting folder back. The stored copies must be in place before
 * the export runs, because the service looks for them under managedStorageRoot by session and
 * attachment ID. Other tests call the static naming, model record and rendering functions
 * directly, with no folder involved.
 */
#include "PLOVENFaldimere/Export/PLOVENSessionExportService.hpp"

#include "PLOVENFaldimere/Export/PLOVENSessionExportValidator.hpp"

#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENCore/tests/ContextAssemblyTestSupport.hpp"
#include "PLOVENCore/tests/SessionStoreTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ploven::sessionExportServiceTests {
namespace {

namespace fs = std::filesystem;
using Format = PLOVENSessionExportFormat;

// 2024-05-01T12:34:56.250Z
const Date exportTime = Date::fromUnixSeconds(1714566896.25);
// The same instant as exportTime in the form used for folder names: hyphens replace the colons,
// and the quarter second and the Z are dropped.
constexpr std::string_view exportStamp = "2024-05-01T12-34-56";

// Sorted because a directory iterator promises no order, and the tests compare whole lists. It
// looks one level deep, so the contents of subfolders need a call of their own.
std::vector<std::string> entryNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Starts from a session without turns, so a test that adds none exports an empty conversation and
// needs no managed storage.
PLOVENSession titled(std::string title) {
    PLOVENSession session = contextTest::session({});
    session.title = std::move(title);
    return session;
}

// A managed copy as the import leaves it: Sessions/<session>/Attachments/<attachment>/<file>.
void storeManagedCopy(const fs::path& root, const UUID& sessionID, const UUID& attachmentID, const std::string& bytes) {
    const fs::path folder = root / "Sessions" / sessionID.uuidString() / "Attachments" / attachmentID.uuidString();
    fs::create_directories(folder);
    // The stored name differs from the display names the tests use, so an exported name can't have
    // come from the managed file.
    writeFileAtomically(folder / "copy.bin", bytes);
}

// A digest of nullopt means that none was captured at intake, so there is nothing to compare the
// stored bytes with. Such a copy is still exported if it can be read.
PLOVENAttachmentReference reference(std::uint8_t n, std::string displayName, std::optional<std::string> digest) {
    return {.id = contextTest::fixedID(n, 0x30), .displayName = std::move(displayName), .contentSHA256 = std::move(digest),
            .transmissionState = "TRANSMITTED"};
}

// A turn of the curated test model, as every sent turn records one.
PLOVENTurn ofModel(PLOVENTurn turn, std::string modelID = "CM-A", std::string revision = std::string(40, 'a')) {
    turn.modelID = std::move(modelID);
    turn.modelRevision = std::move(revision);
    return turn;
}

// Applies the default model first, so a turn passed in here loses a model set earlier. The
// snapshot takes its request ID from the turn, which lets the export tie an attachment to the
// request that carried it.
PLOVENTurn carrying(PLOVENTurn turn, std::vector<PLOVENAttachmentReference> references) {
    turn = ofModel(std::move(turn));
    PLOVENRequestSnapshot snapshot;
    snapshot.requestID = turn.requestID;
    snapshot.attachmentReferences = std::move(references);
    turn.requestSnapshot = std::move(snapshot);
    return turn;
}

}  // namespace

// Checks the text taken from a title or display name before it becomes part of a path. A lone
// space between words survives, but two spaces, or a comma and a space, become one hyphen. Leading
// and trailing spaces, dots and hyphens are trimmed, which turns "../notes.txt" into "notes.txt".
// If nothing is left, the name is "Session", so a path part is never empty. Letters and digits of
// other scripts are kept.
TEST(PLOVENSessionExportService, SafeNamesKeepOnlyFileNameCharactersWithinTheirCaps) {
    struct Case {
        std::string title;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"My chat", "My chat"},
        {"Hello, World!", "Hello-World"},
        {"a  b", "a-b"},
        {"", "Session"},
        {"!!!???", "Session"},
        {"...", "Session"},
        {"../notes.txt", "notes.txt"},
        {"../../etc/passwd", "etc-passwd"},
        {"a/b\\c:d", "a-b-c-d"},
        {"tab\there\nnewline", "tab-here-newline"},
        {"Grüße 日本 ٣", "Grüße 日本 ٣"},
        {" -.lead and trail.- ", "lead and trail"},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(PLOVENSessionExportService::safeName(testCase.title), testCase.expected) << testCase.title;
    }

    // 96 characters at most, and few enough bytes that the whole folder name fits a file name.
    const std::string latin = PLOVENSessionExportService::safeName(std::string(300, 'x'));
    // The character cap decides here: x takes one byte, so 96 characters are also 96 bytes.
    EXPECT_EQ(latin, std::string(96, 'x'));
    std::string wide;
    // This character takes three bytes in UTF-8, so 120 of them are 360 bytes. Even the 96 that
    // the character cap allows would be 288 bytes, so the byte limit has to cut further.
    for (int i = 0; i < 120; ++i) wide += "日";
    const std::string capped = PLOVENSessionExportService::safeName(wide);
    EXPECT_LE(capped.size(), PLOVENSessionExportService::safeNameByteLimit);
    EXPECT_TRUE(isValidUTF8(capped));
    // A multiple of three shows that the cut fell between characters and did not split one.
    EXPECT_EQ(capped.size() % 3, 0u);
    // The suffix leaves room for a high collision number. Prefix, hyphen, stamp and suffix take 15
    // + 1 + 19 + 5 = 40 bytes, so the safe name may use at most 215 of the 255.
    const std::string folderName = PLOVENSessionExportService::exportDirectoryBaseName(titled(wide), exportTime) + "-9999";
    EXPECT_LE(folderName.size(), 255u);
}

// Repeats an export with the same session and time, so the base name is the same on each call and
// just the collision number can tell the folders apart.
TEST(PLOVENSessionExportService, EachExportGetsANewFolderAndNeverReusesAnExistingEntry) {
    const testing::TemporaryStoreFolder folder;
    const fs::path parent = folder.root() / "Exports";
    const fs::path outside = folder.root() / "Outside";
    fs::create_directories(parent);
    fs::create_directories(outside);
    const PLOVENSession session = titled("Hello, World!");
    const std::string base = "PLOVEN-Session-Hello-World-" + std::string(exportStamp);
    EXPECT_EQ(PLOVENSessionExportService::exportDirectoryBaseName(session, exportTime), base);

    PLOVENSessionExportService service;
    // This folder is never created. That does no harm here, because a session without turns refers
    // to no attachments.
    service.managedStorageRoot = folder.root() / "Managed";
    // The first export takes the bare name. Numbering starts at -2 with the first collision.
    const auto first = service.exportSession(session, parent, std::nullopt, std::nullopt, {Format::markdown}, exportTime);
    EXPECT_EQ(first.exportDirectory, parent / base);
    // A link planted under the next name is passed over, so nothing is written through it.
    fs::create_directory_symlink(outside, parent / (base + "-2"));
    // The link counts as an existing entry although it leads to a usable directory, so the number
    // moves on to 3.
    const auto second = service.exportSession(session, parent, std::nullopt, std::nullopt, {Format::markdown}, exportTime);
    EXPECT_EQ(second.exportDirectory, parent / (base + "-3"));
    // Had the export accepted the link as its folder, its documents would have landed here.
    EXPECT_TRUE(entryNames(outside).empty());
    // A plain file under a name counts as taken too.
    writeFileAtomically(parent / (base + "-4"), "taken");
    EXPECT_EQ(service.exportSession(session, parent, std::nullopt, std::nullopt, {Format::html}, exportTime).exportDirectory,
              parent / (base + "-5"));

    // A parent that cannot hold a new folder fails the export with the system's error.
    EXPECT_THROW(service.exportSession(session, folder.root() / "Missing", std::nullopt, std::nullopt, {Format::html}, exportTime),
                 std::system_error);
}

// Follows four attachments through one export, one for each outcome: a copy that matches its
// digest, a copy without a digest, a copy whose bytes have changed, and a reference with no copy
// at all.
TEST(PLOVENSessionExportService, WritesTheChosenDocumentsAndCopiesOnlyIntactAttachments) {
    const testing::TemporaryStoreFolder folder;
    const fs::path managed = folder.root() / "Managed";
    const fs::path parent = folder.root() / "Exports";
    fs::create_directories(parent);
    PLOVENSession session = titled("Report");
    const std::string good = "first attachment";
    const std::string changed = "changed after intake";
    // The display name tries to climb out of the folder. The exported name has to lose that part
    // but stay recognisable.
    const auto intact = reference(1, "../notes.txt", SHA256::hex(good));
    const auto undigested = reference(2, "photo.png", std::nullopt);
    // The digest belongs to other bytes than those stored below, so the copy can be read but fails
    // the integrity comparison.
    const auto tampered = reference(3, "data.csv", SHA256::hex("original"));
    const auto missing = reference(4, "gone.pdf", std::nullopt);
    // Seven references in three turns name four different attachments. The repeats check that an
    // attachment is copied and recorded once, however many requests carry it.
    session.turns = {carrying(contextTest::user(1, "look"), {intact, undigested, tampered, missing}),
                     carrying(contextTest::assistant(2, "seen"), {intact}),
                     carrying(contextTest::user(3, "again"), {intact, undigested})};
    storeManagedCopy(managed, session.id, intact.id, good);
    storeManagedCopy(managed, session.id, undigested.id, "png bytes");
    storeManagedCopy(managed, session.id, tampered.id, changed);

    PLOVENSessionExportService service;
    service.managedStorageRoot = managed;
    const auto result = service.exportSession(session, parent, std::nullopt, std::string("Work"), {Format::markdown, Format::html},
                                              exportTime);
    // Both counts are by attachment, not by reference. The changed copy counts as unavailable
    // together with the missing one.
    EXPECT_EQ(result.copiedAttachmentCount, 2);
    EXPECT_EQ(result.unavailableAttachmentCount, 2);
    // The chosen formats decide which session documents appear. The manifest, the schema and the
    // two subfolders come with them.
    EXPECT_EQ(entryNames(result.exportDirectory),
              (std::vector<std::string>{"artifacts", "attachments", "manifest.json", "session-export.schema.json",
                                        "session.html", "session.md"}));
    // The ID in front keeps two attachments with the same display name apart. The changed copy has
    // left no file behind.
    EXPECT_EQ(entryNames(result.exportDirectory / "attachments"),
              (std::vector<std::string>{intact.id.uuidString() + "-notes.txt", undigested.id.uuidString() + "-photo.png"}));
    EXPECT_EQ(testing::fileBytes(result.exportDirectory / "attachments" / (intact.id.uuidString() + "-notes.txt")), good);
    EXPECT_EQ(testing::fileBytes(result.exportDirectory / "artifacts" / "README.txt"),
              PLOVENSessionExportService::readmeText);
    // The result names the place for a PDF even when none was requested, so a caller has to check
    // that the file exists before using it.
    EXPECT_EQ(result.pdfURL, result.exportDirectory / "session.pdf");
    EXPECT_FALSE(fs::exists(result.pdfURL));

    // The manifest vouches for the folder as written, and the folder check passes it again.
    const std::string bytes = testing::fileBytes(result.manifestURL);
    // Validates the bytes read from disk against the folder, so the manifest, the listed files and
    // the copied attachments have to agree with each other.
    EXPECT_EQ(PLOVENSessionExportValidator::validateBundle(bytes, result.exportDirectory), std::vector<std::string>{});
    EXPECT_EQ(testing::fileBytes(result.schemaURL), PLOVENSessionExportValidator::schemaV2Data());
    const auto manifest = PLOVENSessionExportManifest::decode(bytes);
    EXPECT_EQ(manifest.schema, "ploven.session-export.v2");
    EXPECT_EQ(manifest.exportedAtUTC, "2024-05-01T12:34:56.250Z");
    // The test sets nothing but the storage root on the service, so the application version falls
    // back to this word.
    EXPECT_EQ(manifest.applicationVersion, "UNKNOWN");
    EXPECT_EQ(manifest.session.projectName, "Work");
    std::vector<std::string> listed;
    for (const auto& file : manifest.files) listed.push_back(file.relativePath);
    // The list keeps the order shown here. The manifest is missing from it because a file can't
    // contain its own digest, and the attachments are recorded in a list of their own.
    EXPECT_EQ(listed, (std::vector<std::string>{"session.md", "session.html", "session-export.schema.json",
                                                "artifacts/README.txt"}));
    // Records follow the order in which the references first appear, and the indexes below rely on
    // that: 0 is intact, 2 is tampered and 3 is missing.
    ASSERT_EQ(manifest.attachments.size(), 4u);
    const auto& copied = manifest.attachments[0];
    EXPECT_TRUE(copied.copied);
    EXPECT_EQ(copied.requestID, session.turns[0].requestID) << "the first request that carried it";
    EXPECT_EQ(copied.relativePath, "attachments/" + intact.id.uuidString() + "-notes.txt");
    EXPECT_EQ(copied.byteCount, static_cast<std::int64_t>(good.size()));
    const auto& mismatch = manifest.attachments[2];
    EXPECT_FALSE(mismatch.copied);
    // The digest of the bytes found is recorded even though they were not copied, so a reader can
    // tell a changed file from a missing one.
    EXPECT_EQ(mismatch.actualSHA256, SHA256::hex(changed));
    EXPECT_EQ(mismatch.error, PLOVENSessionExportService::integrityMismatchMessage);
    const auto& unavailable = manifest.attachments[3];
    // With no file to read there is no size, and the field stays empty instead of holding zero.
    EXPECT_FALSE(unavailable.byteCount);
    EXPECT_EQ(unavailable.error, PLOVENSessionExportService::unavailableAttachmentMessage);
    ASSERT_EQ(manifest.turns.size(), 3u);
    EXPECT_EQ(manifest.turns[1].text, "seen");
    ASSERT_EQ(manifest.models.size(), 1u);
    // The three turns share one model and revision, which gives one record. No catalogue was
    // passed in, so the details of that model can't be filled in.
    EXPECT_EQ(manifest.models[0].metadataStatus, "unavailableForExactSavedRevision");
    EXPECT_EQ(manifest.notes.size(), 3u);
}

// Looks at model records directly first, then shows what an export does when a turn has no model
// to record.
TEST(PLOVENSessionExportService, ModelRecordsNameEachModelRevisionOnceAndATurnWithoutOneFailsTheManifest) {
    CuratedModel known;
    known.id = "CM-A";
    known.revision = std::string(40, 'a');
    known.displayName = "Model A";
    known.publisher = "Publisher";
    known.repository = "publisher/model-a";
    known.licence = "Apache-2.0";
    known.commercialUse = "Allowed";
    CuratedModelCatalogue catalogue;
    catalogue.models = {known};
    PLOVENSession session = titled("Models");
    // The first two turns agree in both ID and revision and share a record. The third differs in
    // its revision alone, which is enough for a second one.
    session.turns = {ofModel(contextTest::user(1, "a")), ofModel(contextTest::assistant(2, "b")),
                     ofModel(contextTest::user(3, "c"), "CM-A", std::string(40, 'b'))};
    const auto records = PLOVENSessionExportService::modelRecords(session, catalogue);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].metadataStatus, "exactCuratedCatalogueMatch");
    EXPECT_EQ(records[0].displayName, "Model A");
    // Built from the repository name of the catalogue entry.
    EXPECT_EQ(records[0].modelPage, "https://huggingface.co/publisher/model-a");
    EXPECT_EQ(records[0].classification, "Third-party model");
    EXPECT_EQ(records[1].immutableRevision, std::string(40, 'b'));
    // The catalogue knows this model ID, but with another revision. Its details are not borrowed,
    // since they might not hold for the revision that was used.
    EXPECT_EQ(records[1].metadataStatus, "unavailableForExactSavedRevision");
    EXPECT_FALSE(records[1].displayName);

    const testing::TemporaryStoreFolder folder;
    fs::create_directories(folder.root());
    PLOVENSessionExportService service;
    service.managedStorageRoot = folder.root() / "Managed";
    // This turn skips ofModel, so its model fields stay unset and the manifest built from the
    // session can't pass validation.
    session.turns.push_back(contextTest::assistant(4, "no model"));
    try {
        service.exportSession(session, folder.root(), catalogue, std::nullopt, {Format::markdown}, exportTime);
        FAIL() << "a turn without a model identity was exported";
    } catch (const PLOVENSessionExportError& error) {
        EXPECT_EQ(error.errorCase(), PLOVENSessionExportError::Case::invalidManifest);
        EXPECT_STREQ(error.what(), "PLOVEN could not validate the portable export manifest: A model identity or immutable "
                                   "revision is empty.");
    }
    // The export threw, so there is no result to ask for the folder. The sorted listing gives it
    // as the last entry.
    const fs::path written = folder.root() / entryNames(folder.root()).back();
    EXPECT_TRUE(fs::exists(written / "session.md")) << "what was written stays";
    // The manifest is checked after the documents are written and before it is stored itself. A
    // folder without manifest.json is therefore an export that did not finish.
    EXPECT_FALSE(fs::exists(written / "manifest.json"));
}

// Covers two requests that can't be met, then the same PDF request once a writer has been
// supplied.
TEST(PLOVENSessionExportService, RefusesAnEmptyFormatSetAndAPDFWithoutAWriter) {
    const testing::TemporaryStoreFolder folder;
    fs::create_directories(folder.root());
    PLOVENSessionExportService service;
    service.managedStorageRoot = folder.root() / "Managed";
    try {
        service.exportSession(titled("T"), folder.root(), std::nullopt, std::nullopt, {}, exportTime);
        FAIL() << "an empty format set was exported";
    } catch (const PLOVENSessionExportError& error) {
        EXPECT_EQ(error.errorCase(), PLOVENSessionExportError::Case::noFormatsSelected);
        EXPECT_STREQ(error.what(), "Select at least one Session export format.");
    }
    // The refusal comes before a folder is created, so nothing has to be cleaned up.
    EXPECT_EQ(entryNames(folder.root()), std::vector<std::string>{});
    EXPECT_THROW(service.exportSession(titled("T"), folder.root(), std::nullopt, std::nullopt, {Format::pdf}, exportTime),
                 PLOVENSessionExportError);

    std::string written;
    // The writer receives finished plain text and a destination. This one keeps the text for
    // comparison and writes a few bytes, so that the file exists afterwards.
    service.pdfWriter = [&written](const std::string& text, const fs::path& destination) {
        written = text;
        writeFileAtomically(destination, "%PDF");
    };
    const auto result = service.exportSession(titled("T"), folder.root(), std::nullopt, std::nullopt, {Format::pdf}, exportTime);
    EXPECT_TRUE(fs::exists(result.pdfURL));
    // The session is built a second time here, so the match needs titled to give equal values on
    // each call wherever plainText prints them.
    EXPECT_EQ(written, PLOVENSessionExportService::plainText(titled("T"), std::nullopt, exportTime, {}));
}

// Renders one session as Markdown and as HTML. The title holds the five characters that HTML has
// to escape, and the turns cover an empty prompt, a reply with its own markup and a reply that was
// stopped.
TEST(PLOVENSessionExportService, RenderingsReadAsTheConversationAndEscapeOnlyTheHTML) {
    PLOVENSession session = titled("A<b>&'c\"");
    PLOVENTurn reply = contextTest::assistant(2, "use ```code``` here\n\n**bold**");
    reply.modelID = "CM-X";
    reply.modelRevision = "rev";
    PLOVENTurn stopped = contextTest::assistant(4, "partial");
    stopped.state = PLOVENTurnState::cancelled;
    session.turns = {contextTest::user(1, ""), reply, contextTest::user(3, "more"), stopped};

    const std::string markdown = PLOVENSessionExportService::markdown(session, std::nullopt, exportTime, {});
    // Markdown takes the title as it stands, and a missing notebook name is printed as None.
    EXPECT_TRUE(markdown.starts_with("# A<b>&'c\"\n\n- Session ID: `" + session.id.uuidString() +
                                     "`\n- Notebook: None\n"));
    EXPECT_NE(markdown.find("- Exported: 2024-05-01T12:34:56.250Z\n"), std::string::npos);
    // Each message is its own Markdown under its speaker, with nothing between them.
    EXPECT_NE(markdown.find("## You\n\n(empty)\n\n## PLOVEN\n\nuse ```code``` here\n\n**bold**\n\n## You\n\nmore\n\n"),
              std::string::npos)
        << markdown;
    // The turn and request IDs stay out of the readable text.
    EXPECT_EQ(markdown.find("Turn ID"), std::string::npos);
    EXPECT_EQ(markdown.find("Request ID"), std::string::npos);
    // A run of four backticks would mean that the reply had been wrapped in a longer fence to
    // protect its own three, and its Markdown would then show as code.
    EXPECT_EQ(markdown.find("````"), std::string::npos);
    // A stopped reply does not read as a finished one; no line feed follows the last empty line.
    EXPECT_TRUE(markdown.ends_with("## PLOVEN (stopped)\n\npartial\n"));

    const std::string html = PLOVENSessionExportService::html(session, std::string("<N>"), exportTime, {});
    EXPECT_NE(html.find("<title>A&lt;b&gt;&amp;&#39;c&quot; \u2014 PLOVEN Session Export</title>"), std::string::npos);
    EXPECT_NE(html.find("<h1>A&lt;b&gt;&amp;&#39;c&quot;</h1>"), std::string::npos);
    // The count covers all four turns, with the empty prompt and the stopped reply among them. The
    // notebook name is escaped just like the title.
    EXPECT_NE(html.find("4 turns \u00b7 Notebook: &lt;N&gt;</p>"), std::string::npos);
    EXPECT_NE(html.find("<strong>PLOVEN</strong><span>completed \u00b7 CM-X</span>"), std::string::npos);
    // Catches the title if it slips through unescaped anywhere in the page.
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_NE(PLOVENSessionExportService::html(titled("Empty"), std::nullopt, exportTime, {}).find("<p>No turns recorded.</p>"),
              std::string::npos);
}

// Exports one conversation in three formats at once and checks where the attachment lines appear
// and how each format writes a name. An attachment is listed under the prompt that first sent it,
// not under the reply or under a later prompt that carries it again.
TEST(PLOVENSessionExportService, EachReadableFileNamesTheAttachmentsARequestFirstSent) {
    const testing::TemporaryStoreFolder folder;
    const fs::path managed = folder.root() / "Managed";
    PLOVENSession session = titled("Files");
    const std::string bytes = "notes";
    // The space and the brackets need different care in each format: Markdown escapes the
    // brackets, a URL encodes the space and plain text leaves both alone.
    const auto notes = reference(1, "my notes [v2].txt", SHA256::hex(bytes));
    const auto missing = reference(2, "gone.pdf", std::nullopt);
    // The ampersand has to be escaped in HTML and left alone elsewhere.
    const auto later = reference(3, "b&w.png", std::nullopt);
    // The second prompt sends the notes again with a new image: only the image is new there.
    session.turns = {carrying(contextTest::user(1, "look"), {notes, missing}), carrying(contextTest::assistant(2, "seen"), {notes, missing}),
                     carrying(contextTest::user(3, "and this"), {notes, later}), carrying(contextTest::assistant(4, "ok"), {notes, later})};
    storeManagedCopy(managed, session.id, notes.id, bytes);
    storeManagedCopy(managed, session.id, later.id, "png");

    PLOVENSessionExportService service;
    service.managedStorageRoot = managed;
    std::string plain;
    service.pdfWriter = [&plain](const std::string& text, const fs::path& destination) {
        plain = text;
        writeFileAtomically(destination, "%PDF");
    };
    const auto result = service.exportSession(session, folder.root(), std::nullopt, std::nullopt,
                                              {Format::markdown, Format::html, Format::pdf}, exportTime);
    const std::string notesName = notes.id.uuidString() + "-" + PLOVENSessionExportService::safeName(notes.displayName);
    const std::string notesFile = "attachments/" + notesName;
    const std::string laterFile = "attachments/" + later.id.uuidString() + "-" + PLOVENSessionExportService::safeName(later.displayName);
    ASSERT_TRUE(fs::exists(result.exportDirectory / notesFile));
    // The three formats word the reason in the same way, so one string serves the checks below.
    const std::string unavailable = " (not exported: " + std::string(PLOVENSessionExportService::unavailableAttachmentMessage) + ")";

    const std::string markdown = testing::fileBytes(result.markdownURL);
    // The brackets in the name are escaped because they would end the link text early. The target
    // stands in angle brackets because its file name contains a space. The reply's snapshot holds
    // the same references as the prompt, yet nothing is listed under it.
    EXPECT_NE(markdown.find("## You\n\nlook\n\nAttached: [my notes \\[v2\\].txt](<" + notesFile + ">), gone.pdf" + unavailable +
                            "\n\n## PLOVEN\n\nseen\n\n## You\n\nand this\n\nAttached: [b&w.png](<" + laterFile + ">)\n\n"),
              std::string::npos)
        << markdown;

    const std::string html = testing::fileBytes(result.htmlURL);
    // Pins the literal name that the encoded link below is written from. The space and the opening
    // bracket merge into one hyphen and the closing bracket becomes another, so "my notes
    // [v2].txt" gives "my notes-v2-.txt".
    ASSERT_EQ(notesName, notes.id.uuidString() + "-my notes-v2-.txt");
    // The link is a URL: its space is encoded.
    EXPECT_NE(html.find("<div class=\"meta\">Attached: <a href=\"attachments/" + notes.id.uuidString() +
                        "-my%20notes-v2-.txt\">my notes [v2].txt</a>, gone.pdf" + unavailable + "</div>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find(">b&amp;w.png</a></div>"), std::string::npos);

    // Plain text has no links, so the display names stand alone and the missing file still carries
    // its reason.
    EXPECT_NE(plain.find("look\nAttached: my notes [v2].txt, gone.pdf" + unavailable + "\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("and this\nAttached: b&w.png\n"), std::string::npos);
    EXPECT_EQ(plain.find("seen\nAttached"), std::string::npos);
}

}  // namespace ploven::sessionExportServiceTests
