/*
 * Checks the export manifest as a document and the validator that compares it with a folder. The
 * manifest tests write records out and decode them again. The validator tests come in two layers:
 * validateV2 judges the manifest text alone, and validateBundle also compares the listed files and
 * attachments with what is on disk. For the second layer, Bundle writes files and records them
 * together, so a test starts from a matching pair and then disturbs one side. Problems come back
 * as a list of messages, and an empty list means that the check passed.
 */
#include "PLOVENFaldimere/Export/PLOVENSessionExportValidator.hpp"

#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/tests/SessionStoreTestSupport.hpp"
#include "PLOVENFaldimere/Export/PLOVENSessionExportManifest.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace ploven::sessionExportValidatorTests {
namespace {

namespace fs = std::filesystem;
using Manifest = PLOVENSessionExportManifest;
using Messages = std::vector<std::string>;

// A well-formed digest of 64 lowercase hex digits. Tests that need a malformed one cut it short.
const std::string goodDigest = SHA256::hex("x");

// Fills in just enough for validateV2 to return no messages, so a message in a later test comes
// from the change made there. The three timestamps are equal.
Manifest minimalManifest() {
    Manifest manifest;
    manifest.exportedAtUTC = "2024-05-01T12:34:56.250Z";
    manifest.application = "PLOVEN Faldimere";
    manifest.applicationVersion = "1.0";
    manifest.applicationBuild = "7";
    manifest.session.id = UUID::random();
    manifest.session.title = "Notes";
    manifest.session.createdAtUTC = manifest.session.updatedAtUTC = manifest.exportedAtUTC;
    return manifest;
}

// Describes a copy whose expected and actual digests agree, but writes no file. A test that wants
// the folder to match has to store the same bytes at the same path. The values are positional, so
// they must follow the field order of Attachment.
Manifest::Attachment copiedAttachment(std::string path, const std::string& bytes) {
    const std::string digest = SHA256::hex(bytes);
    return {UUID::random(), UUID::random(), "a.txt", digest, true, std::move(path),
            static_cast<std::int64_t>(bytes.size()), digest, std::nullopt};
}

// A folder with its files written and a manifest that lists them.
struct Bundle {
    testing::TemporaryStoreFolder folder;
    Manifest manifest = minimalManifest();

    // One level below the temporary folder, which lets a test place files or links outside the
    // export and still within the temporary area.
    fs::path root() const { return folder.root() / "Export"; }
    // Size and digest are taken from the bytes given now, so a later write to the same path leaves
    // the record out of date. Pass false for listed when the file belongs to an attachment record
    // or should count as unrecorded.
    void file(const std::string& path, const std::string& bytes, bool listed = true) {
        fs::create_directories((root() / path).parent_path());
        writeFileAtomically(root() / path, bytes);
        if (listed) manifest.files.push_back({path, static_cast<std::int64_t>(bytes.size()), SHA256::hex(bytes)});
    }
    // Encodes the manifest afresh on each call, so changes made since the last check take effect.
    // The same bytes go to disk and to the validator. The manifest doesn't list itself, and the
    // validator does not report it as unrecorded.
    Messages check() {
        fs::create_directories(root());
        const std::string bytes = manifest.encoded();
        writeFileAtomically(root() / "manifest.json", bytes);
        return PLOVENSessionExportValidator::validateBundle(bytes, root());
    }
};

}  // namespace

// Looks at the encoded form that is written to disk: sorted keys, escaped slashes and no key for
// an absent value.
TEST(PLOVENSessionExportManifest, EncodesSortedKeysWithEscapedSlashesAndNoNullAndReadsItBack) {
    Manifest manifest = minimalManifest();
    manifest.applicationBuild.reset();
    manifest.files = {{"artifacts/README.txt", 3, goodDigest}};
    // The initialiser stops after the copied flag, which leaves the path, size, actual digest and
    // error empty. If empty values were written as null, the search below would find them.
    manifest.attachments = {{UUID::random(), UUID::random(), "a.txt", std::nullopt, false}};
    const std::string text = manifest.encoded();
    EXPECT_NE(text.find(R"("artifacts\/README.txt")"), std::string::npos);
    EXPECT_EQ(text.find("null"), std::string::npos);
    EXPECT_EQ(text.find("applicationBuild"), std::string::npos);
    // The closing quote is part of the search, so "application" can't match the start of
    // "applicationVersion".
    EXPECT_LT(text.find("\"application\""), text.find("\"applicationVersion\""));
    EXPECT_LT(text.find("\"artifacts\""), text.find("\"attachments\""));
    EXPECT_LT(text.find("\"notes\""), text.find("\"schema\""));

    const Manifest back = Manifest::decode(text);
    // Compares the records field by field, which also shows that the escaped slash in the path is
    // read back as a plain one.
    EXPECT_EQ(back.files, manifest.files);
    EXPECT_EQ(back.attachments, manifest.attachments);
    EXPECT_EQ(back.session.id, manifest.session.id);
}

// Every key of every record once, in the order written: what an export folder holds reads back.
TEST(PLOVENSessionExportManifest, WritesTheRecordedTextWithEveryKeyAndReadsItBackTheSame) {
    // Completes a fixed UUID with its last digit, so the expected text can be written out in full.
    // The result of parse is dereferenced unchecked, so the argument has to be a hex digit.
    const auto id = [](char last) { return *UUID::parse(std::string("00000000-0000-4000-8000-00000000000") + last); };
    const std::string digest(64, 'd');
    Manifest manifest = minimalManifest();
    // The positional values follow the field order of the session record. The summary's time,
    // 1714564800, is 2024-05-01T12:00:00Z.
    manifest.session = {id('1'),
                        "Notes",
                        "2024-05-01T12:00:00.000Z",
                        "2024-05-01T12:30:00.000Z",
                        true,
                        false,
                        id('2'),
                        "Work",
                        PLOVENSessionSummary{id('3'), "Short.", {id('4')}, Date::fromUnixSeconds(1714564800)}};
    // The byte count is left unset on purpose for the comparison: it appears as 0 in the expected
    // text, while an empty optional value has no key there.
    PLOVENGenerationMetrics metrics;
    metrics.firstChunkAt = Date::fromUnixSeconds(1714564801);
    metrics.streamedChunkCount = 2;
    metrics.exactGeneratedTokens = 9;
    metrics.runtimeStopReason = RuntimeGenerationStopReason::stop;
    metrics.note = "n";
    // The nullopt before the metrics is an optional field left empty, so no key for it appears
    // between errorMessage and generationMetrics.
    manifest.turns = {{id('4'), id('5'), PLOVENTurnRole::assistant, "Hi.", PLOVENTurnState::failed, "CM-A", "r1",
                       "2024-05-01T12:00:01.000Z", "2024-05-01T12:00:02.000Z", RuntimeErrorCode::hardStopped,
                       "Stopped.", std::nullopt, metrics}};
    manifest.files = {{"transcript.md", 3, digest}};
    manifest.models = {{"CM-A", "r1", "curated", "complete", "A", "Tests", "tests/CM-A", "Apache-2.0", "Permitted.",
                        "https://example.com/a"}};
    // The error text sits beside a successful copy just to make its key appear. The test is about
    // the written form and does not run the validator.
    manifest.attachments = {{id('6'), id('5'), "a.txt", digest, true, "attachments/a.txt", 1, digest, "none"}};
    manifest.artifacts = {{"artifacts/README.txt", 3, digest}};
    manifest.notes = {"One note."};

    // Unlike encoded, toJSON keeps the order in which the fields are written and plainText leaves
    // slashes unescaped. The manifest's own times are stored as text with milliseconds, while the
    // dates inside the summary and the metrics are written in whole seconds. The summary's
    // provenance comes from its default.
    EXPECT_EQ(plainText(manifest.toJSON()),
              R"({"schema":"ploven.session-export.v2","exportedAtUTC":"2024-05-01T12:34:56.250Z",)"
              R"("application":"PLOVEN Faldimere","applicationVersion":"1.0","applicationBuild":"7",)"
              R"("session":{"id":"00000000-0000-4000-8000-000000000001","title":"Notes",)"
              R"("createdAtUTC":"2024-05-01T12:00:00.000Z","updatedAtUTC":"2024-05-01T12:30:00.000Z",)"
              R"("isPinned":true,"isArchived":false,"projectID":"00000000-0000-4000-8000-000000000002",)"
              R"("projectName":"Work","summary":{"id":"00000000-0000-4000-8000-000000000003","text":"Short.",)"
              R"("sourceTurnIDs":["00000000-0000-4000-8000-000000000004"],"createdAt":"2024-05-01T12:00:00Z",)"
              R"("provenance":"userAuthored"}},"files":[{"relativePath":"transcript.md","byteCount":3,)"
              R"("sha256":"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"}],)"
              R"("models":[{"modelID":"CM-A","immutableRevision":"r1","classification":"curated",)"
              R"("metadataStatus":"complete","displayName":"A","publisher":"Tests","repository":"tests/CM-A",)"
              R"("licence":"Apache-2.0","commercialUse":"Permitted.","modelPage":"https://example.com/a"}],)"
              R"("turns":[{"id":"00000000-0000-4000-8000-000000000004",)"
              R"("requestID":"00000000-0000-4000-8000-000000000005","role":"assistant","text":"Hi.",)"
              R"("state":"failed","modelID":"CM-A","modelRevision":"r1",)"
              R"("createdAtUTC":"2024-05-01T12:00:01.000Z","completedAtUTC":"2024-05-01T12:00:02.000Z",)"
              R"("errorCode":"hardStopped","errorMessage":"Stopped.",)"
              R"("generationMetrics":{"firstChunkAt":"2024-05-01T12:00:01Z","streamedChunkCount":2,)"
              R"("streamedUTF8Bytes":0,"exactGeneratedTokens":9,"runtimeStopReason":"stop","note":"n"}}],)"
              R"("attachments":[{"id":"00000000-0000-4000-8000-000000000006",)"
              R"("requestID":"00000000-0000-4000-8000-000000000005","displayName":"a.txt",)"
              R"("expectedSHA256":"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",)"
              R"("copied":true,"relativePath":"attachments/a.txt","byteCount":1,)"
              R"("actualSHA256":"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",)"
              R"("error":"none"}],"artifacts":[{"relativePath":"artifacts/README.txt","byteCount":3,)"
              R"("sha256":"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"}],)"
              R"("notes":["One note."]})");
    // Goes through the sorted form and back. Comparing the JSON of both sides covers every field
    // that is written, including those without a check of their own.
    const Manifest back = Manifest::decode(manifest.encoded());
    EXPECT_EQ(back.toJSON(), manifest.toJSON());
}

// A path is judged by its whole segments. "..hidden/x" passes because its first segment merely
// begins with two dots, while "a/.." fails on its last segment.
TEST(PLOVENSessionExportValidator, PortablePathsAllowDotsButNotParentsRootsOrBackslashes) {
    for (const std::string path : {"attachments//report.pdf", "./notes.md", "..hidden/x", "a/b c:d", "trailing/"}) {
        EXPECT_TRUE(PLOVENSessionExportValidator::isPortableRelativePath(path)) << path;
    }
    // A backslash is refused anywhere in the path, since some platforms treat it as a separator.
    // The empty path is refused as well.
    for (const std::string path : {"attachments/../x", "/abs/x", "", "\\x", "a\\b", "..", "a/.."}) {
        EXPECT_FALSE(PLOVENSessionExportValidator::isPortableRelativePath(path)) << path;
    }
}

// Applies one change at a time to a sound manifest and compares the full list of messages, so an
// extra message or a different order fails as well.
TEST(PLOVENSessionExportValidator, TheManifestCheckReportsEachProblemInItsOrder) {
    struct Case {
        std::string name;
        std::function<void(Manifest&)> change;
        Messages expected;
    };
    const std::vector<Case> cases{
        {"a sound manifest", [](Manifest&) {}, {}},
        {"another tag outweighs everything",
         [](Manifest& m) {
             // The trailing space makes this another tag, because the comparison is exact. The
             // check stops there, which is why the cleared application name isn't reported.
             m.schema = "ploven.session-export.v2 ";
             m.application.clear();
         },
         {"The schema identifier is not ploven.session-export.v2."}},
        {"empty names, a single space passes",
         [](Manifest& m) {
             // A space counts as a name, since the check looks for empty text and does not trim.
             m.application = " ";
             m.applicationVersion.clear();
             m.applicationBuild = "";
         },
         {"The application version is empty.", "The application build is empty."}},
        {"one message for any number of empty models",
         [](Manifest& m) {
             // One model lacks its ID and the other its revision, yet a single message covers
             // both.
             m.models = {{"", "rev", "c", "s"}, {"id", "", "c", "s"}};
         },
         {"A model identity or immutable revision is empty."}},
        {"a file's path, size and digest, files before artifacts",
         [](Manifest& m) {
             // Artifacts are set first here but reported last, so the order comes from the check
             // and not from the assignments.
             m.artifacts = {{"/abs", 1, goodDigest}};
             // The first digest has the right length but uses uppercase letters, and the second
             // has 63 digits instead of 64. Both count as malformed, which gives the same message
             // twice.
             m.files = {{"a/../b", -1, std::string(64, 'A')}, {"ok", 1, goodDigest.substr(1)}};
         },
         {"A file path is not a portable relative path: a/../b", "A file byte count is negative.",
          "A file SHA-256 value is malformed.", "A file SHA-256 value is malformed.",
          "A file path is not a portable relative path: /abs"}},
        {"attachment digests are checked whether copied or not",
         [](Manifest& m) {
             // The missing path and size bring no message, because they are required of copied
             // attachments and this one was not copied.
             m.attachments = {{UUID::random(), UUID::random(), "a", "ABC", false, std::nullopt, std::nullopt, "xyz"}};
         },
         {"An expected attachment SHA-256 is malformed.", "An actual attachment SHA-256 is malformed."}},
        {"a copied attachment needs its path and metadata",
         [](Manifest& m) {
             // Two messages cover the missing fields: one for the path, one for the size and
             // digest together.
             m.attachments = {{UUID::random(), UUID::random(), "a", std::nullopt, true}};
         },
         {"A copied attachment has no portable relative path.", "A copied attachment lacks byte or integrity metadata."}},
    };
    for (const Case& testCase : cases) {
        Manifest manifest = minimalManifest();
        testCase.change(manifest);
        // Each case goes through encoding and decoding, so the check sees what a reader of the
        // file would see.
        EXPECT_EQ(PLOVENSessionExportValidator::validateV2(manifest.encoded()), testCase.expected) << testCase.name;
    }
}

// A document that can't be read as a manifest gives one message instead of an exception, whatever
// the cause.
TEST(PLOVENSessionExportValidator, ADocumentOfAnotherShapeIsOneDecodeMessage) {
    const Messages undecodable{"The document does not decode as a v2 PLOVEN export manifest."};
    Json document = parseJSON(minimalManifest().encoded());
    EXPECT_EQ(PLOVENSessionExportValidator::validateV2("not json"), undecodable);
    // This is valid JSON, but the manifest has to be an object.
    EXPECT_EQ(PLOVENSessionExportValidator::validateV2("[]"), undecodable);

    Json withoutNotes = document;
    // The list of notes may be empty, but its key has to be present.
    withoutNotes.erase("notes");
    EXPECT_EQ(PLOVENSessionExportValidator::validateV2(plainText(withoutNotes)), undecodable);
    Json badRole = document;
    // The turn is otherwise complete, so the unknown role is what stops it from decoding.
    badRole["turns"] = Json::array({{{"id", UUID::random().uuidString()}, {"requestID", UUID::random().uuidString()},
                                     {"role", "system"}, {"text", ""}, {"state", "completed"}, {"modelID", "m"},
                                     {"modelRevision", "r"}, {"createdAtUTC", "t"}}});
    EXPECT_EQ(PLOVENSessionExportValidator::validateV2(plainText(badRole)), undecodable);

    // Unknown keys, and null for an optional one, change nothing.
    Json extended = document;
    extended["extra"] = 1;
    // The encoder leaves an absent value out, but the decoder also accepts an explicit null, so
    // manifests from other writers can be read.
    extended["applicationBuild"] = nullptr;
    extended["session"]["extra"] = "x";
    EXPECT_EQ(PLOVENSessionExportValidator::validateV2(plainText(extended)), Messages{});
}

// Reads the schema that accompanies an export and compares it with the manifest the code writes. A
// change to the manifest's keys has to be made in both places.
TEST(PLOVENSessionExportValidator, TheSchemaIsDraft2020WithTheManifestsRequiredKeys) {
    const Json schema = parseJSON(PLOVENSessionExportValidator::schemaV2Data());
    EXPECT_EQ(schema["$schema"], "https://json-schema.org/draft/2020-12/schema");
    EXPECT_TRUE(schema["$id"].get<std::string>().ends_with("/schemas/ploven/session-export-v2.schema.json"));
    EXPECT_EQ(schema["properties"]["schema"]["const"], "ploven.session-export.v2");
    // A fully filled manifest has twelve top-level keys. The application build may be absent,
    // which leaves eleven.
    EXPECT_EQ(schema["required"].size(), 11u);
    EXPECT_EQ(schema["$defs"]["fileRecord"]["additionalProperties"], false);
    // The schema allows null for an optional value, in line with the decoder.
    EXPECT_EQ(schema["$defs"]["attachment"]["properties"]["byteCount"]["type"], Json::array({"integer", "null"}));
    std::vector<std::string> rootOrder;
    for (const auto& [key, value] : schema.items()) rootOrder.push_back(key);
    // Sorted keys would put "$defs" first, so this also shows that the parser keeps the order of
    // the text.
    EXPECT_EQ(rootOrder, (std::vector<std::string>{"$schema", "$id", "title", "type", "additionalProperties", "required",
                                                   "properties", "$defs"}));
}

// Mixes recorded files with entries that the folder check should pass over.
TEST(PLOVENSessionExportValidator, AFolderThatMatchesItsManifestPassesAndHiddenFilesAndEmptyFoldersAreIgnored) {
    Bundle bundle;
    bundle.file("session.md", "# Notes");
    bundle.file("artifacts/README.txt", "reserved");
    bundle.file("attachments/.DS_Store", "hidden", false);
    // The file's own name isn't hidden. It is ignored because a folder above it is.
    bundle.file(".cache/anything", "hidden", false);
    fs::create_directories(bundle.root() / "attachments" / "empty");
    bundle.manifest.attachments.push_back(copiedAttachment("attachments/A-a.txt", "copy"));
    // Left out of the file list because the attachment record already names this path, and a
    // second record would be reported as a duplicate.
    bundle.file("attachments/A-a.txt", "copy", false);
    EXPECT_EQ(bundle.check(), Messages{});
}

// Collects many kinds of mismatch in one folder, which also shows that the check goes on after a
// problem and keeps a fixed order.
TEST(PLOVENSessionExportValidator, TheFolderCheckReportsWhatDiffersFromTheManifest) {
    Bundle bundle;
    bundle.file("session.md", "# Notes");
    // Changed after listing: size and digest both differ.
    writeFileAtomically(bundle.root() / "session.md", "# Other notes");
    // Listed but missing, and listed but a link to a file of the same content.
    bundle.manifest.files.push_back({"artifacts/README.txt", 8, SHA256::hex("reserved")});
    // Unlisted on purpose: it serves as the link's target and is itself reported as an unrecorded
    // file.
    bundle.file("real.txt", "same", false);
    bundle.manifest.files.push_back({"linked.txt", 4, SHA256::hex("same")});
    // Read through the link, size and digest would both match, so the record fails for being a
    // link and for no other reason.
    fs::create_symlink(bundle.root() / "real.txt", bundle.root() / "linked.txt");
    // A copied attachment recorded twice (after a file record of the same path), one of another size
    // and one that differs from its captured digest.
    bundle.file("attachments/A-a.txt", "copy", false);
    // This record is correct and is checked first, so the complaint falls on the attachment that
    // repeats its path.
    bundle.manifest.files.push_back({"attachments/A-a.txt", 4, SHA256::hex("copy")});
    bundle.manifest.attachments.push_back(copiedAttachment("attachments/A-a.txt", "copy"));
    auto resized = copiedAttachment("attachments/B-b.txt", "bee");
    // The file holds three bytes. Its digest still matches, so the size is the one thing reported.
    resized.byteCount = 99;
    bundle.file("attachments/B-b.txt", "bee", false);
    auto recaptured = copiedAttachment("attachments/C-c.txt", "sea");
    // The actual digest still fits the file, so the copy is faithful. What it no longer matches is
    // the digest captured at intake.
    recaptured.expectedSHA256 = SHA256::hex("ocean");
    bundle.file("attachments/C-c.txt", "sea", false);
    // Not copied: never opened, so a file at its path is unrecorded.
    Manifest::Attachment skipped{UUID::random(), UUID::random(), "d.txt", std::nullopt, false, "attachments/D-d.txt"};
    bundle.file("attachments/D-d.txt", "dee", false);
    bundle.manifest.attachments.insert(bundle.manifest.attachments.end(), {resized, recaptured, skipped});

    Messages messages = bundle.check();
    // An assertion that ends the test, because the ranges below step seven messages in and would
    // run past the end of a shorter list.
    ASSERT_EQ(messages.size(), 9u) << ::testing::PrintToString(messages);
    const Messages recordChecks(messages.begin(), messages.begin() + 7);
    EXPECT_EQ(recordChecks, (Messages{"The file byte count does not match: session.md",
                                      "The file SHA-256 does not match: session.md",
                                      "The recorded file is missing or is not a regular file: artifacts/README.txt",
                                      "The recorded file is missing or is not a regular file: linked.txt",
                                      "The path attachments/A-a.txt is recorded more than once.",
                                      "The attachment byte count does not match: attachments/B-b.txt",
                                      "The attachment differs from its captured SHA-256: attachments/C-c.txt"}));
    // The enumeration's order is the file system's.
    const Messages found(messages.begin() + 7, messages.end());
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()),
              (std::set<std::string>{"The export contains an unrecorded file: real.txt",
                                     "The export contains an unrecorded file: attachments/D-d.txt"}));
    // A set would hide a repeated message, so the number is checked as well.
    EXPECT_EQ(found.size(), 2u);
}

// Separates a link inside the export, which can lead out of it, from a link on the way to the
// export, which can't.
TEST(PLOVENSessionExportValidator, ALinkedFolderInsideTheExportCannotLeadOutOfIt) {
    Bundle bundle;
    const fs::path outside = bundle.folder.root() / "Outside";
    fs::create_directories(outside);
    writeFileAtomically(outside / "secret.txt", "secret");
    fs::create_directories(bundle.root());
    fs::create_directory_symlink(outside, bundle.root() / "attachments");
    // Size and digest match the file outside, so a check of the content alone would accept this
    // record. The place it resolves to is what rules it out.
    bundle.manifest.files.push_back({"attachments/secret.txt", 6, SHA256::hex("secret")});
    // The link is also reported as an entry of its own, under its own name, because no record
    // mentions it.
    EXPECT_EQ(bundle.check(), (Messages{"The file resolves outside the export directory: attachments/secret.txt",
                                        "The export contains an unrecorded file: attachments"}));

    // A folder reached through a link above it (a linked home or documents folder) is no escape.
    Bundle linkedParent;
    linkedParent.file("session.md", "# Notes");
    // Called for its side effect of writing manifest.json. The result that counts is the one
    // obtained through the link below.
    linkedParent.check();
    const fs::path alias = linkedParent.folder.root() / "Alias";
    fs::create_directory_symlink(linkedParent.root(), alias);
    // The export folder itself has to be resolved before paths are compared with it. Otherwise a
    // file reached through the alias would seem to lie outside.
    EXPECT_EQ(PLOVENSessionExportValidator::validateBundle(linkedParent.manifest.encoded(), alias), Messages{});

    // A manifest that fails its own check is answered with that check alone.
    bundle.manifest.application.clear();
    // The folder still holds the link from before, but neither of its two messages returns,
    // because the folder isn't examined once the manifest has failed.
    EXPECT_EQ(bundle.check(), Messages{"The application name is empty."});
}

}  // namespace ploven::sessionExportValidatorTests
