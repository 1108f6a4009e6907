// The System Settings snapshot's rules and JSON form, and its archive written and read with the real
// zip tools: a fresh archive's layout, what its reader refuses (manifest, schema versions, a changed
// settings file) and that a refusal leaves no extracted copy behind.
#include "PLOVENFaldimere/BackupService/PLOVENBackupService.hpp"

#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/tests/AttachmentFileTestSupport.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupError.hpp"
#include "PLOVENFaldimere/tests/BackupService/ZipArchiveTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace ploven::systemSettingsBackupTests {
namespace {

namespace fs = std::filesystem;
using namespace ploven::zipTesting;
using Snapshot = PLOVENSystemSettingsSnapshot;

// Baseline that passes validate(), so a case that changes one member fails for that member alone.
// Members not set here keep the struct's defaults. The stored-form test spells out these same
// values and defaults as literal text, so changing either means updating that text too.
Snapshot validSnapshot() {
    Snapshot snapshot;
    snapshot.readerVoiceIdentifier = "en-gb";
    snapshot.preferredModelID = "qwen4-7b";
    snapshot.disabledModelIDs = {"a-model", "b.model"};
    snapshot.launchDestinationID = "companion";
    snapshot.userFriendlyName = "Ada Lovelace";
    PLOVENCompanionSettingsSnapshot companion;
    companion.voiceLocaleIdentifier = "en-GB";
    companion.modelID = "qwen4-7b";
    // A companion model needs its revision: with modelID set and this one reset, validate()
    // refuses the snapshot with a message of its own.
    companion.modelRevision = "0123abcd";
    // The order is keyCode, modifiers, keyLabel. With modifiers 6 the letter D passes, while C and
    // S with the same 6 are refused as reserved, and D with modifiers 8 is refused too.
    companion.directShortcut = PLOVENCompanionShortcutSnapshot{2, 6, "D"};
    companion.plovenOutfitID = "giftWrap";
    snapshot.companion = companion;
    return snapshot;
}

// Turns the outcome of validate() into text that a table can compare: the error's bare payload
// when it throws, or an empty string when it returns. An exception of another type isn't caught
// here and fails the running test.
std::string validationMessage(const Snapshot& snapshot) {
    try {
        snapshot.validate();
    } catch (const PLOVENBackupError& error) {
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value; the payload is still returned and compared after a wrong code.
        EXPECT_EQ(error.code(), PLOVENBackupError::Code::invalidManifest);
        return error.payload();
    }
    return "";
}

// Table test in which the exact message matters as well as the refusal, so it also shows which
// rule fired. Limits are probed from both sides where that helps: memory 3 passes and 2 fails,
// output 262144 passes and 262145 fails.
TEST(SystemSettingsSnapshot, ValidationChecksEveryRuleAtItsBoundaries) {
    const std::string name = "The User Friendly Name is invalid.";
    const std::string memory = "The Local memory limit is outside the supported range.";
    const std::string output = "The manual output limit is outside the supported range.";
    const std::string disabled = "The disabled model identifiers are invalid.";
    const std::string reader = "A Reader playback value is outside the supported range.";
    const std::string companion = "The PLOVEN Companion settings are unsupported.";
    const std::string shortcut = "The PLOVEN direct shortcut is invalid or uses a reserved key.";
    struct Case {
        const char* what;
        std::function<void(Snapshot&)> change;
        std::string message;  // empty: valid
    };
    // Lets a case state its change on the companion alone. The change is captured by value because
    // the returned lambda outlives this call's parameter. The optional is dereferenced unchecked,
    // which holds only while validSnapshot() sets a companion.
    const auto withCompanion = [](std::function<void(PLOVENCompanionSettingsSnapshot&)> change) {
        return [change](Snapshot& snapshot) { change(*snapshot.companion); };
    };
    // Each change runs on its own valid snapshot. The float cases pick awkward values: -0.0F
    // compares equal to zero and so is within the volume range, while every ordered comparison
    // with NaN is false, so a test for "below the minimum or above the maximum" would let NaN
    // through without a separate check.
    const std::vector<Case> cases{
        {"the valid snapshot", [](Snapshot&) {}, ""},
        {"two spaces in the name", [](Snapshot& s) { s.userFriendlyName = "Ada  Lovelace"; }, name},
        {"a leading space", [](Snapshot& s) { s.userFriendlyName = " Ada"; }, name},
        {"81 characters", [](Snapshot& s) { s.userFriendlyName = std::string(81, 'a'); }, name},
        {"an empty name", [](Snapshot& s) { s.userFriendlyName = ""; }, ""},
        {"an unknown startup view", [](Snapshot& s) { s.launchDestinationID = "dock"; }, "The startup view is unsupported."},
        {"appearance System", [](Snapshot& s) { s.appearance = "System"; }, ""},
        {"appearance in lower case", [](Snapshot& s) { s.appearance = "dark"; }, "The appearance value is unsupported."},
        {"a legacy skin", [](Snapshot& s) { s.interfaceSkinID = "hi-tech-space"; }, ""},
        {"an unknown skin", [](Snapshot& s) { s.interfaceSkinID = "neon"; }, "The interface-skin identifier is unsupported."},
        {"an unknown font size", [](Snapshot& s) { s.fontSizeID = "huge"; }, "The font-size identifier is unsupported."},
        {"memory 3", [](Snapshot& s) { s.localMemoryGiB = 3; }, ""},
        {"memory 2", [](Snapshot& s) { s.localMemoryGiB = 2; }, memory},
        {"memory 1025", [](Snapshot& s) { s.localMemoryGiB = 1025; }, memory},
        {"output 262144", [](Snapshot& s) { s.manualMaximumOutputTokens = 262144; }, ""},
        {"output 262145", [](Snapshot& s) { s.manualMaximumOutputTokens = 262145; }, output},
        {"output -1", [](Snapshot& s) { s.manualMaximumOutputTokens = -1; }, output},
        {"a preferred id with a slash", [](Snapshot& s) { s.preferredModelID = "org/model"; }, "The preferred model identifier is invalid."},
        {"an empty fallback id", [](Snapshot& s) { s.fallbackModelID = ""; }, "The fallback model identifier is invalid."},
        {"a disabled id twice", [](Snapshot& s) { s.disabledModelIDs = {"a", "a"}; }, disabled},
        {"129 disabled ids",
         [](Snapshot& s) {
             // The two ids from validSnapshot() go first, so the list holds exactly m0 to m128.
             // All 129 are distinct and well formed, which leaves the count as the one thing to
             // refuse.
             s.disabledModelIDs.clear();
             for (int index = 0; index < 129; ++index) s.disabledModelIDs.push_back("m" + std::to_string(index));
         },
         disabled},
        {"a disabled id with a space", [](Snapshot& s) { s.disabledModelIDs = {"a model"}; }, disabled},
        {"disabled ids of any script", [](Snapshot& s) { s.disabledModelIDs = {"модель-7b", "模型_2"}; }, ""},
        {"reader bounds", [](Snapshot& s) { s.readerRate = 0.1F, s.readerPitch = 2.0F, s.readerVolume = -0.0F; }, ""},
        {"rate 1.01", [](Snapshot& s) { s.readerRate = 1.01F; }, reader},
        {"volume -0.01", [](Snapshot& s) { s.readerVolume = -0.01F; }, reader},
        {"a NaN pitch", [](Snapshot& s) { s.readerPitch = std::nanf(""); }, reader},
        {"an infinite rate", [](Snapshot& s) { s.readerRate = INFINITY; }, reader},
        {"two profiles of one name",
         [](Snapshot& s) {
             // The ids are random and the names differ in case alone, so the clash reported is the
             // name: "Calm" and "calm" count as the same. The expected message is a fixed prefix
             // followed by the profile error's own description.
             s.readerVoiceProfiles = {{UUID::random(), "Calm", "v", 0.5F, 1, 1}, {UUID::random(), "calm", "v", 0.5F, 1, 1}};
         },
         "The saved Voice Profile collection is invalid: " +
             std::string(ReaderVoiceProfileError::description(ReaderVoiceProfileError::Kind::duplicateName))},
        {"companion version 2", withCompanion([](auto& c) { c.version = 2; }), companion},
        {"a locale of 100 characters", withCompanion([](auto& c) { c.voiceLocaleIdentifier = std::string(100, 'x'); }), ""},
        {"a locale of 101 characters", withCompanion([](auto& c) { c.voiceLocaleIdentifier = std::string(101, 'x'); }), companion},
        {"an unknown outfit", withCompanion([](auto& c) { c.plovenOutfitID = "cape"; }), "The PLOVEN Companion outfit is unsupported."},
        {"a model without its revision", withCompanion([](auto& c) { c.modelRevision.reset(); }),
         "The PLOVEN Companion model requires an exact revision."},
        {"a blank model id", withCompanion([](auto& c) { c.modelID = " "; }), "The PLOVEN Companion model identity is invalid."},
        {"a model choice not initialised", withCompanion([](auto& c) { c.modelChoiceInitialized = false; }),
         "An uninitialized Companion cannot already have a model choice."},
        {"Control-Option-C", withCompanion([](auto& c) { c.directShortcut = PLOVENCompanionShortcutSnapshot{8, 6, "C"}; }), shortcut},
        {"Control-Option-S", withCompanion([](auto& c) { c.directShortcut = PLOVENCompanionShortcutSnapshot{1, 6, "S"}; }), shortcut},
        {"Shift alone", withCompanion([](auto& c) { c.directShortcut = PLOVENCompanionShortcutSnapshot{2, 8, "D"}; }), shortcut},
        // The name rule comes first, so a snapshot breaking two rules names the earlier one.
        {"two rules broken", [](Snapshot& s) { s.userFriendlyName = " x", s.localMemoryGiB = 1; }, name},
    };
    for (const auto& testCase : cases) {
        // Built anew in each round; a shared snapshot would carry one case's broken member into
        // the next and the earlier rule's message would hide the later one.
        Snapshot snapshot = validSnapshot();
        testCase.change(snapshot);
        EXPECT_EQ(validationMessage(snapshot), testCase.message) << testCase.what;
    }
}

// Compares whole texts, so the order of members, their presence and the way numbers are written
// are all fixed here. Renaming, reordering or adding a member fails this test even when reading
// back still works.
TEST(SystemSettingsSnapshot, StoredFormsAreTheRecordedText) {
    Snapshot written = validSnapshot();
    // Chosen because 0.1F has no exact binary form. As readerRate it appears as
    // 0.10000000149011612, the float's value widened to double, whereas the profile's 0.3F below
    // appears as the short 0.3: the two places write floats differently and both forms are fixed.
    written.readerRate = 0.1F;
    written.nemotronThinkingEnabled = true;
    // The initialiser runs id, name, voice, rate, pitch, volume, but the expected text lists a
    // profile's keys alphabetically. So 0.3F, 1.2F and 0.9F come out as pitch 1.2, then rate 0.3,
    // then volume 0.9. The UUID is a constant since a random one would change the text on each
    // run.
    written.readerVoiceProfiles = {
        {*UUID::parse("00000000-0000-4000-8000-000000000001"), "Calm", "en-gb", 0.3F, 1.2F, 0.9F}};
    written.companion->voiceProfileID = *UUID::parse("00000000-0000-4000-8000-000000000001");
    written.companion->modelChoiceInitialized = true;
    written.companion->showsSidebarCompanion = false;
    // fallbackModelID is never set, so it is absent from the text, between preferredModelID and
    // disabledModelIDs, instead of appearing as null.
    EXPECT_EQ(plainText(written.toJSON(JSONForm::document)),
              R"({"appearance":"Light","interfaceSkinID":"standard","fontSizeID":"standard","localMemoryGiB":4,)"
              R"("manualMaximumOutputTokens":0,"separatesModelReasoning":false,"nemotronThinkingEnabled":true,)"
              R"("reasoningPanelExpanded":false,"includeReasoningInExports":false,)"
              R"("retainRawModelStreamForDiagnostics":false,"readerVoiceIdentifier":"en-gb",)"
              R"("readerRate":0.10000000149011612,"readerPitch":1.0,"readerVolume":1.0,)"
              R"("readerVoiceProfiles":[{"id":"00000000-0000-4000-8000-000000000001","name":"Calm","pitch":1.2,)"
              R"("rate":0.3,"voiceIdentifier":"en-gb","volume":0.9}],)"
              R"("automaticallyResumesInterruptedDownloads":true,"automaticModelCaching":true,)"
              R"("preferredModelID":"qwen4-7b","disabledModelIDs":["a-model","b.model"],)"
              R"("launchDestinationID":"companion","userFriendlyName":"Ada Lovelace","companion":{"version":1,)"
              R"("sizeID":"standard","animationsEnabled":true,"modelID":"qwen4-7b","modelRevision":"0123abcd",)"
              R"("voiceProfileID":"00000000-0000-4000-8000-000000000001","voiceLocaleIdentifier":"en-GB",)"
              R"("speaksVoiceReplies":true,"showsVoiceChatTranscript":true,"directShortcut":{"keyCode":2,)"
              R"("modifiers":6,"keyLabel":"D"},"modelChoiceInitialized":true,"showsSidebarCompanion":false,)"
              R"("plovenOutfitID":"giftWrap"}})");

    PLOVENSystemSettingsBackupManifest manifest;
    // An instant with a fraction that binary floating point holds exactly. 700000000 seconds are
    // 8101 days and 73600 seconds, which gives 20:26:40 on 8 March 2023. The settings and model
    // manifests drop the .125, while the data manifest below keeps it as .125Z.
    manifest.createdAt = Date::fromSecondsSinceReferenceDate(700000000.125);
    manifest.files = {{"Settings/settings.json", 512, std::string(64, 'a')}};
    EXPECT_EQ(plainText(manifest.toJSON()),
              R"({"schemaVersion":9,"kind":"PLOVEN_SYSTEM_SETTINGS_BACKUP","createdAt":"2023-03-08T20:26:40Z",)"
              R"("files":[{"relativePath":"Settings/settings.json","byteCount":512,)"
              R"("sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}]})");
    // Takes the same instant as the settings manifest, so a difference in the written dates can
    // come only from the manifest's own date format.
    PLOVENModelBackupManifest model;
    model.createdAt = manifest.createdAt;
    model.modelID = "CM-A";
    model.repository = "tests/CM-A";
    model.revision = "0123abcd";
    model.files = {{"config.json", 120, std::string(64, 'b')}};
    EXPECT_EQ(plainText(model.toJSON()),
              R"({"schemaVersion":1,"kind":"PLOVEN_MODEL_BACKUP","createdAt":"2023-03-08T20:26:40Z",)"
              R"("modelID":"CM-A","repository":"tests/CM-A","revision":"0123abcd",)"
              R"("files":[{"relativePath":"config.json","byteCount":120,)"
              R"("sha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}]})");
    PLOVENDataBackupManifest data;
    data.createdAt = manifest.createdAt;
    // The values stand for notebooks, history and archive in that order, as the expected text
    // shows.
    data.selection = {true, false, true};
    data.notebooks = {{*UUID::parse("00000000-0000-4000-8000-000000000002"), "Travel", manifest.createdAt,
                       manifest.createdAt}};
    data.files = {{"Attachments/a.txt", 3, std::string(64, 'c')}};
    // Folders and sessions were left empty and still appear as empty arrays, unlike the snapshot's
    // optional members, which vanish when unset.
    EXPECT_EQ(plainText(data.toJSON()),
              R"({"schemaVersion":1,"kind":"PLOVEN_DATA_BACKUP","createdAt":"2023-03-08T20:26:40.125Z",)"
              R"("selection":{"notebooks":true,"history":false,"archive":true},)"
              R"("notebooks":[{"id":"00000000-0000-4000-8000-000000000002","name":"Travel",)"
              R"("createdAt":"2023-03-08T20:26:40.125Z","updatedAt":"2023-03-08T20:26:40.125Z"}],"folders":[],)"
              R"("sessions":[],"files":[{"relativePath":"Attachments/a.txt","byteCount":3,)"
              R"("sha256":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"}]})");
}

// Covers both directions of compatibility: what this code writes it reads back unchanged, a file
// lacking the later members gets defaults, and members it doesn't know are passed over. A missing
// mandatory member or a wrong type is an error, not a default.
TEST(SystemSettingsSnapshot, JSONFormRoundTripsAndReadsOlderFilesWithDefaults) {
    Snapshot written = validSnapshot();
    written.readerRate = 0.1F;
    written.readerPitch = 1.7F;
    written.nemotronThinkingEnabled = true;
    written.readerVoiceProfiles = {{UUID::random(), "Calm", "en-gb", 0.3F, 1.2F, 0.9F}};
    const Json json = written.toJSON(JSONForm::document);
    // Goes through real text and the parser instead of handing the Json value straight back, so
    // the digits written for 0.1F and 1.7F must be enough to narrow to the identical float again.
    EXPECT_EQ(Snapshot::fromJSON(parseJSON(documentText(json))), written) << "floats read back exactly";

    // The six optional members are left out when empty; the others are always written.
    Snapshot bare;
    const Json bareJSON = bare.toJSON();
    for (const char* key : {"nemotronThinkingEnabled", "preferredModelID", "fallbackModelID", "launchDestinationID",
                            "userFriendlyName", "companion"}) {
        EXPECT_FALSE(bareJSON.contains(key)) << key;
    }
    // Empty lists are written on purpose-relevant ground: a version 9 archive whose settings lack
    // disabledModelIDs is refused by the archive reader, so leaving out an empty list would make a
    // fresh backup unreadable.
    EXPECT_TRUE(bareJSON.contains("disabledModelIDs") && bareJSON.contains("readerVoiceProfiles"));

    // Holds the mandatory members plus one unknown, someLaterMember, which must not disturb
    // reading. The whole numbers given for readerPitch and readerVolume are accepted where floats
    // are expected.
    const Json requiredOnly = parseJSON(R"({"appearance":"Light","localMemoryGiB":8,"manualMaximumOutputTokens":0,
        "separatesModelReasoning":true,"reasoningPanelExpanded":false,"includeReasoningInExports":false,
        "retainRawModelStreamForDiagnostics":false,"readerVoiceIdentifier":"","readerRate":0.5,"readerPitch":1,
        "readerVolume":1,"automaticallyResumesInterruptedDownloads":false,"someLaterMember":[1]})");
    const Snapshot read = Snapshot::fromJSON(requiredOnly);
    EXPECT_EQ(read.interfaceSkinID, "standard");
    EXPECT_EQ(read.fontSizeID, "standard");
    EXPECT_TRUE(read.automaticModelCaching);
    EXPECT_TRUE(read.readerVoiceProfiles.empty() && read.disabledModelIDs.empty());
    EXPECT_FALSE(read.companion || read.nemotronThinkingEnabled);
    // The default is false, as the stored-form text shows, so true here proves the value was taken
    // from the file.
    EXPECT_TRUE(read.separatesModelReasoning);

    // Works on a copy so that requiredOnly stays complete; the mistyped case below must fail for
    // its type and not for a member erased here.
    Json missing = requiredOnly;
    missing.erase("readerVolume");
    EXPECT_THROW(Snapshot::fromJSON(missing), JSONDecodingError);
    Json mistyped = requiredOnly;
    // A number in quotes is refused, not converted.
    mistyped["localMemoryGiB"] = "8";
    EXPECT_THROW(Snapshot::fromJSON(mistyped), JSONDecodingError);
    Json largeKey = validSnapshot().toJSON();
    // This is 2 to the power of 32, one more than an unsigned 32-bit integer can hold. Cut down to
    // 32 bits it would become key code 0, a different key, so reading must throw instead of
    // wrapping.
    largeKey["companion"]["directShortcut"]["keyCode"] = 4294967296ULL;
    EXPECT_THROW(Snapshot::fromJSON(largeKey), JSONDecodingError);
}

// A data root of its own, and the archives the tests hand-make with their records.
class SystemSettingsArchiveTest : public ::testing::Test {
protected:
    // Redirects the roots before a test body can reach the service. folder_ is already built at
    // this point, since members are initialised before the constructor's body runs. Archives go in
    // a sibling of the roots, which keeps them out of the folders the tests expect to be empty.
    SystemSettingsArchiveTest() {
        Locations::overrideRoots(folder_.path() / "roots");
        fs::create_directories(outside());
    }
    // Lifts the override while folder_ still exists, because members are destroyed after this
    // body. Left in place, it would point later tests in the same process at the folder of a
    // finished one.
    ~SystemSettingsArchiveTest() override { Locations::overrideRoots(std::nullopt); }

    fs::path outside() const { return folder_.path() / "outside"; }
    static void ignore(const PLOVENMaintenanceProgress&) {}

    // A stored archive holding `settings` as the settings file, with a manifest of `version` whose
    // record matches unless `manifestChange` alters it.
    fs::path handMade(std::int64_t version, const Json& settings, const std::function<void(Json&)>& manifestChange = {}) {
        // Serialised once and used three times: for the byte count, for the hash and as the stored
        // file. That is why the record matches the file byte for byte.
        const std::string settingsText = documentText(settings);
        PLOVENSystemSettingsBackupManifest manifest;
        manifest.schemaVersion = version;
        manifest.createdAt = Date::fromUnixSeconds(1'750'000'000);
        manifest.files = {{"Settings/settings.json", settingsText.size(), SHA256::hex(settingsText)}};
        Json manifestJSON = manifest.toJSON();
        // Runs on the JSON after the record has been computed, and nothing is recomputed
        // afterwards, so an altered hash stays wrong in the archive. An empty function, as the
        // cases pass with {}, tests false and is skipped.
        if (manifestChange) manifestChange(manifestJSON);
        const std::string root = "PLOVEN-System-Settings-Backup/";
        // A random name per call lets the many archives of one test sit side by side without one
        // replacing another.
        const fs::path archive = outside() / ("hand-made-" + UUID::random().uuidString() + ".zip");
        writeZip(archive, {folder(root), file(root + "manifest.json", documentText(manifestJSON)), folder(root + "Settings/"),
                           file(root + "Settings/settings.json", settingsText)});
        return archive;
    }

    // Returns the text of whatever exception validation throws, or "accepted", so that acceptance
    // and refusal fit in one table column. Any std::exception is caught, so an unexpected kind of
    // error shows up as a mismatched text.
    std::string refusal(const fs::path& archive) {
        try {
            const auto validated =
                PLOVENBackupService{}.validateSystemSettingsBackup(archive, PLOVENMaintenanceOperation::settingsRestore, ignore);
            // After a success the extracted copy belongs to the caller. If it stayed, the
            // emptiness check in a later refusal of the same test would fail for a copy that
            // refusal didn't leave.
            fs::remove_all(validated.temporaryDirectory);
        } catch (const std::exception& error) {
            // Whatever the refusal, nothing extracted stays behind.
            EXPECT_TRUE(fs::is_empty(PLOVENBackupService::workFolderRoot())) << error.what();
            return error.what();
        }
        return "accepted";
    }

    testing::TemporaryFolder folder_{"SystemSettingsBackupTests"};
};

TEST_F(SystemSettingsArchiveTest, AFreshBackupHoldsTheSnapshotAndPassesItsOwnValidation) {
    const fs::path destination = outside() / "PLOVEN-System-Settings-Backup-20260101-000000.zip";
    std::vector<PLOVENMaintenanceProgress> reports;
    PLOVENBackupService{}.createSystemSettingsBackup(validSnapshot(), destination, PLOVENMaintenanceOperation::settingsBackup,
                                                     [&](const PLOVENMaintenanceProgress& p) { reports.push_back(p); });
    // Fatal on purpose: the lines below index the first two reports, which would be out of bounds
    // in a shorter list.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports[0].phase, "Preparing System Settings backup");
    EXPECT_EQ(reports[1].phase, "Compressing System Settings archive");
    EXPECT_EQ(reports[1].detail, std::optional<std::string>(destination.filename().string()));
    // Checked before validating, because a successful validation puts its own extracted copy
    // there. fs::is_empty throws for a path that doesn't exist, so the root itself has to remain.
    EXPECT_TRUE(fs::is_empty(PLOVENBackupService::workFolderRoot())) << "the work folder goes";

    const auto validated =
        PLOVENBackupService{}.validateSystemSettingsBackup(destination, PLOVENMaintenanceOperation::settingsRestore, ignore);
    EXPECT_EQ(validated.snapshot, validSnapshot());
    EXPECT_EQ(validated.manifest.schemaVersion, 9);
    // The list is relative to the archive's root folder and in byte order, where the capital S
    // comes before the small m. An extra file in the archive would fail the comparison.
    EXPECT_EQ(treeListing(validated.temporaryDirectory / "PLOVEN-System-Settings-Backup"),
              (std::vector<std::string>{"Settings", "Settings/settings.json", "manifest.json"}));
    fs::remove_all(validated.temporaryDirectory);

    // Nothing is replaced, and a snapshot that breaks a rule writes nothing at all.
    const auto before = testing::fileBytes(destination);
    // Shows the existing archive is still readable before the second attempt; this call also
    // removes the copy it extracts.
    EXPECT_EQ(refusal(destination), "accepted");
    try {
        PLOVENBackupService{}.createSystemSettingsBackup(validSnapshot(), destination, PLOVENMaintenanceOperation::settingsBackup, ignore);
        // Reached only if the second backup didn't throw. The block is written out by hand, in
        // place of EXPECT_THROW, so that the error's code can be examined.
        ADD_FAILURE() << "replaced";
    } catch (const PLOVENBackupError& error) {
        EXPECT_EQ(error.code(), PLOVENBackupError::Code::destinationExists);
    }
    // The bytes must be the same as before the attempt, so refusing after opening or truncating
    // the file would be caught here.
    EXPECT_EQ(testing::fileBytes(destination), before);
    Snapshot invalid = validSnapshot();
    // One below the lowest accepted limit of 3, so validate() refuses it.
    invalid.localMemoryGiB = 2;
    const fs::path unwritten = outside() / "unwritten.zip";
    EXPECT_THROW(PLOVENBackupService{}.createSystemSettingsBackup(invalid, unwritten, PLOVENMaintenanceOperation::settingsBackup, ignore),
                 PLOVENBackupError);
    EXPECT_FALSE(fs::exists(unwritten));
    EXPECT_TRUE(fs::is_empty(PLOVENBackupService::workFolderRoot()));
}

// Follows the reader's checks from the outside in: the root folder's name, the manifest's version,
// kind and records, the members each schema version demands, then the snapshot's own rules. The
// expected text shows at which stage an archive was stopped.
TEST_F(SystemSettingsArchiveTest, TheReaderRefusesForeignManifestsMissingMembersAndChangedFiles) {
    const Json full = validSnapshot().toJSON(JSONForm::document);
    Json withoutLaterMembers = full;
    // These three members are the ones later schema versions made compulsory, so what remains is
    // an acceptable version 5 file.
    for (const char* key : {"interfaceSkinID", "fontSizeID", "disabledModelIDs"}) withoutLaterMembers.erase(key);
    Json skinOnly = withoutLaterMembers;
    skinOnly["interfaceSkinID"] = "tech-dark";
    Json numericSkin = withoutLaterMembers;
    numericSkin["interfaceSkinID"] = 3;
    Json unknownSkin = full;
    // Unlike the number 3 above, this is text, so it meets the demand that a skin be present and
    // is stopped later by the snapshot's rule.
    unknownSkin["interfaceSkinID"] = "neon";

    // These texts carry the prefix "The backup manifest is invalid: " because refusal() returns
    // what(), whereas the validation table compares the bare payload without it.
    const std::string inventory = "The backup manifest is invalid: Unsupported System Settings backup schema, kind, or inventory.";
    const std::string schema6 = "The backup manifest is invalid: Schema 6 System Settings backups must include an interface-skin identifier.";
    struct Case {
        const char* what;
        std::int64_t version;
        Json settings;
        std::function<void(Json&)> manifestChange;
        std::string outcome;
    };
    // The demands add up with the version. Version 6 needs a skin, 7 also a font size, 8 also the
    // disabled ids. So skinOnly at version 7 passes the skin check and stops at the font size, and
    // a version 9 file without disabled ids is refused with the message naming Schema 8, whose
    // demand still applies.
    const std::vector<Case> cases{
        {"version 0", 0, full, {}, inventory},
        {"version 10", 10, full, {}, inventory},
        {"a data backup's kind", 9, full, [](Json& m) { m["kind"] = "PLOVEN_DATA_BACKUP"; }, inventory},
        {"no records", 9, full, [](Json& m) { m["files"] = Json::array(); }, inventory},
        {"a second record", 9, full,
         [](Json& m) { m["files"].push_back({{"relativePath", "Settings/more.json"}, {"byteCount", 0}, {"sha256", SHA256::hex("")}}); },
         inventory},
        {"version 5 without the later members", 5, withoutLaterMembers, {}, "accepted"},
        {"version 6 without a skin", 6, withoutLaterMembers, {}, schema6},
        {"version 6 with a numeric skin", 6, numericSkin, {}, schema6},
        {"version 7 without a font size", 7, skinOnly, {},
         "The backup manifest is invalid: Schema 7 System Settings backups must include a font-size identifier."},
        {"version 9 without disabled models", 9,
         [&] {
             // A copy is edited inside a lambda called on the spot, because full is const and the
             // other cases use it whole.
             Json settings = full;
             settings.erase("disabledModelIDs");
             return settings;
         }(),
         {}, "The backup manifest is invalid: Schema 8 System Settings backups must include disabled model identifiers."},
        {"an unknown skin passes the members and fails the snapshot's rule", 9, unknownSkin, {},
         "The backup manifest is invalid: The interface-skin identifier is unsupported."},
        {"a record that no longer matches", 9, full,
         [](Json& m) { m["files"][0]["sha256"] = SHA256::hex("something else"); },
         "Backup integrity verification failed for Settings/settings.json."},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(refusal(handMade(testCase.version, testCase.settings, testCase.manifestChange)), testCase.outcome) << testCase.what;
    }

    // A version 5 file reads with the defaults of the members it lacks.
    const auto old = PLOVENBackupService{}.validateSystemSettingsBackup(handMade(5, withoutLaterMembers),
                                                                        PLOVENMaintenanceOperation::settingsRestore, ignore);
    EXPECT_EQ(old.snapshot.interfaceSkinID, "standard");
    EXPECT_EQ(old.snapshot.fontSizeID, "standard");
    // validSnapshot() names two disabled ids, so an empty list shows that the erased member was
    // really absent and the default took its place.
    EXPECT_TRUE(old.snapshot.disabledModelIDs.empty());
    // This call bypasses refusal(), so the copy must be removed by hand; the refusals below expect
    // an empty work folder.
    fs::remove_all(old.temporaryDirectory);

    // Another kind's root folder, another folder, or a second entry beside the root, is refused before the
    // manifest is read.
    const fs::path foreign = outside() / "foreign.zip";
    // The manifest's content isn't JSON, so a reader that parsed it before judging the root folder
    // would report some other error. The known name of a data backup earns a message saying what
    // the file is.
    writeZip(foreign, {folder("PLOVEN-Data-Backup/"), file("PLOVEN-Data-Backup/manifest.json", "not read")});
    EXPECT_EQ(refusal(foreign), "This is a data backup, not a System Settings backup.");
    const std::string damaged = "This file is not a complete PLOVEN backup; it may be damaged or cut short. Nothing was changed.";
    // The same path is written again, so writeZip has to replace the earlier archive. An unknown
    // root folder gets the general message, since nothing identifies the kind of backup.
    writeZip(foreign, {folder("Photos/"), file("Photos/manifest.json", "not read")});
    EXPECT_EQ(refusal(foreign), damaged);
    // Here the root has the right name, and the stray beside.txt next to it is the sole reason for
    // refusal.
    writeZip(foreign, {folder("PLOVEN-System-Settings-Backup/"), file("PLOVEN-System-Settings-Backup/manifest.json", "not read"),
                       file("beside.txt", "x")});
    EXPECT_EQ(refusal(foreign), damaged);
}

}  // namespace
}  // namespace ploven::systemSettingsBackupTests
