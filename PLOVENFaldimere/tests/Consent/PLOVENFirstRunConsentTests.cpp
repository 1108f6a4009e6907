// The consent record, its file and its coordinator, on real files in a temporary data root.
#include "PLOVENFaldimere/Consent/PLOVENConsentPolicy.hpp"
#include "PLOVENFaldimere/Consent/PLOVENFirstRunConsentCoordinator.hpp"
#include "PLOVENFaldimere/Consent/PLOVENFirstRunConsentRecord.hpp"

#include "PLOVENCore/Foundation/Locations.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace ploven::plovenFirstRunConsentTests {

using Record = PLOVENFirstRunConsentRecord;

// Checks the consent record in three steps: whether its contents satisfy the policy, whether its
// JSON text reads back or is refused, and whether the coordinator stores, reloads and removes it
// on disk. This record is the common starting point; the case tables change one aspect of a copy
// and compare the outcome. The coordinator tests run in a temporary data root set by their
// fixture, so the default record file lies below that root. Building a second coordinator on the
// same file stands for a later start of the program.
Record satisfyingRecord() {
    Record record{.confirmedMinimumAgeYears = 18,
                  .acceptedAtUTC = *Date::parseISO8601("2026-03-01T09:30:00Z"),
                  .applicationVersion = "1.0",
                  .applicationBuild = "7"};
    for (const PLOVENConsentDocument& document : PLOVENConsentPolicy::requiredDocuments()) {
        record.acceptedDocuments.push_back({document.id, document.version, document.sha256});
    }
    return record;
}

// Takes documents and age from the policy itself, as satisfyingRecord() does for the documents, so
// a new digest needs no change here.
bool satisfiesPolicy(const Record& record) {
    return record.satisfies(PLOVENConsentPolicy::requiredDocuments(), PLOVENConsentPolicy::minimumAgeYears);
}

TEST(PLOVENFirstRunConsentRecordTests, SatisfiesOnlyTheCurrentDocumentsAtTheMinimumAge) {
    struct Case {
        const char* what;
        // A plain function pointer: the lambdas in the table convert to it only as long as they
        // capture nothing.
        void (*change)(Record&);
        bool satisfies;
    };
    // Index 0 is the licence and 1 the privacy notice, as the record is filled in policy order.
    // Each required document must be found with its version and digest, while order and extra
    // entries do not count. The age is a lower bound: 18 and 21 pass, 17 does not. Flipping the
    // lowest bit of the first digest character, which turns "0" into "1", keeps the length and
    // changes only that character.
    const Case cases[] = {
        {"as accepted", [](Record&) {}, true},
        {"age 21", [](Record& r) { r.confirmedMinimumAgeYears = 21; }, true},
        {"age 17", [](Record& r) { r.confirmedMinimumAgeYears = 17; }, false},
        {"schema 2", [](Record& r) { r.schemaVersion = 2; }, false},
        {"reverse order", [](Record& r) { std::swap(r.acceptedDocuments[0], r.acceptedDocuments[1]); }, true},
        {"an earlier licence version", [](Record& r) { r.acceptedDocuments[0].version = "1.1"; }, false},
        {"another digest", [](Record& r) { r.acceptedDocuments[1].sha256[0] ^= 1; }, false},
        {"privacy notice missing", [](Record& r) { r.acceptedDocuments.pop_back(); }, false},
        {"an extra document", [](Record& r) { r.acceptedDocuments.push_back({"other", "9", "00"}); }, true},
        {"version and build ignored", [](Record& r) { r.applicationVersion = r.applicationBuild = ""; }, true},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so that changes do not add up.
        Record record = satisfyingRecord();
        c.change(record);
        EXPECT_EQ(satisfiesPolicy(record), c.satisfies) << c.what;
    }
    // No documents asked for: only the schema and the age count.
    EXPECT_TRUE(Record{.confirmedMinimumAgeYears = 18}.satisfies({}, 18));
    // The required age is the caller's argument: the same 18 that meets 18 falls short of 19.
    EXPECT_FALSE(Record{.confirmedMinimumAgeYears = 18}.satisfies({}, 19));
}

TEST(PLOVENFirstRunConsentRecordTests, TheFileIsPrettyPrintedWithSortedKeysAndReadsBackEqual) {
    const Record record = satisfyingRecord();
    const std::string text = record.fileText();
    // Searches with the quotation marks included, so that a key is not found inside a longer word.
    const auto position = [&](const char* key) { return text.find(std::string("\"") + key + "\""); };
    EXPECT_LT(position("acceptedAtUTC"), position("acceptedDocuments"));
    EXPECT_LT(position("acceptedDocuments"), position("applicationBuild"));
    EXPECT_LT(position("applicationBuild"), position("applicationVersion"));
    EXPECT_LT(position("applicationVersion"), position("confirmedMinimumAgeYears"));
    EXPECT_LT(position("confirmedMinimumAgeYears"), position("schemaVersion"));
    // These keys belong to the entries of acceptedDocuments; find() stops at the first entry,
    // which is enough to show their order.
    EXPECT_LT(position("id"), position("sha256"));
    EXPECT_LT(position("sha256"), position("version"));
    // Whole seconds with a "Z" are the form that reading insists on, so writing has to produce
    // just that.
    EXPECT_NE(text.find("\"2026-03-01T09:30:00Z\""), std::string::npos);
    EXPECT_NE(text.find('\n'), std::string::npos);
    EXPECT_EQ(Record::fromFileText(text), record);
}

TEST(PLOVENFirstRunConsentRecordTests, FilesThatDoNotMeetTheFormAreNoRecord) {
    // Each case starts from text that reads correctly, so an error can only come from its one
    // change.
    const Json valid = parseJSON(satisfyingRecord().fileText());
    struct Case {
        const char* what;
        void (*change)(Json&);
    };
    // Values are not converted: "1" is no number and true is no age. The number 794050200 even
    // names the right instant, 9190 days of 86400 seconds plus 34200 seconds for 09:30, and is
    // still refused because a time must be text. The last time has the right shape, but there is
    // no month 13 and no day 45.
    const Case cases[] = {
        {"no applicationBuild", [](Json& j) { j.erase("applicationBuild"); }},
        {"schemaVersion as text", [](Json& j) { j["schemaVersion"] = "1"; }},
        {"age as a Boolean", [](Json& j) { j["confirmedMinimumAgeYears"] = true; }},
        {"a document without sha256", [](Json& j) { j["acceptedDocuments"][0].erase("sha256"); }},
        {"documents as an object", [](Json& j) { j["acceptedDocuments"] = Json::object(); }},
        {"a time with a fraction", [](Json& j) { j["acceptedAtUTC"] = "2026-03-01T09:30:00.5Z"; }},
        {"a time with an offset", [](Json& j) { j["acceptedAtUTC"] = "2026-03-01T09:30:00+01:00"; }},
        {"seconds since 2001", [](Json& j) { j["acceptedAtUTC"] = 794050200; }},
        {"a time that is no time", [](Json& j) { j["acceptedAtUTC"] = "2026-13-45T09:30:00Z"; }},
    };
    for (const Case& c : cases) {
        Json changed = valid;
        c.change(changed);
        EXPECT_THROW(Record::fromFileText(documentText(changed)), JSONDecodingError) << c.what;
    }
    // An array is valid JSON but no record, and the next text breaks off before its closing brace.
    // Both must raise the same error as a bad field, so that a caller has one kind to handle.
    EXPECT_THROW(Record::fromFileText("[]"), JSONDecodingError);
    EXPECT_THROW(Record::fromFileText("{\"schemaVersion\": 1"), JSONDecodingError);
    // Unknown keys are ignored.
    Json extra = valid;
    // The result equals the original record, so the extra key is dropped on reading and would not
    // be written back.
    extra["comment"] = "kept by a later version";
    EXPECT_EQ(Record::fromFileText(documentText(extra)), satisfyingRecord());
}

// Gives each test an empty data root of its own. The override is set through a static function and
// outlasts the fixture object, so it must be cleared again, or later tests would look in a folder
// that has been deleted.
class PLOVENFirstRunConsentCoordinatorTests : public ::testing::Test {
protected:
    PLOVENFirstRunConsentCoordinatorTests() { Locations::overrideDataRoot(root()); }
    // This body runs before folder_ is destroyed, so the override is gone before the folder is.
    ~PLOVENFirstRunConsentCoordinatorTests() override { Locations::overrideDataRoot(std::nullopt); }

    std::filesystem::path root() const { return folder_.path().toStdString(); }
    static mode_t modeOf(const std::filesystem::path& path) {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        // The mask drops the file type bits: a regular file with st_mode 0100600 gives 0600.
        return status.st_mode & 07777;
    }

    QTemporaryDir folder_;
};

TEST_F(PLOVENFirstRunConsentCoordinatorTests, AcceptanceIsStoredPrivatelyUnderTheApplicationsFolder) {
    // Spelled out instead of taken from the coordinator, because records already stored would not
    // be found if the location changed.
    const auto file = root() / "app.ploven.faldimere" / "Consent" / "FirstRunConsent.json";
    EXPECT_EQ(PLOVENFirstRunConsentCoordinator::defaultRecordFile(), file);
    PLOVENFirstRunConsentCoordinator coordinator;
    EXPECT_FALSE(coordinator.record());
    EXPECT_FALSE(coordinator.hasConsent());
    int changes = 0;
    QObject::connect(&coordinator, &PLOVENFirstRunConsentCoordinator::recordChanged, [&] { ++changes; });

    // Even with a permissive umask the record is never readable by others.
    const mode_t previousMask = ::umask(0);
    // With a umask of 0 nothing is taken away from the requested modes, so the 0600 and 0700 below
    // must come from the coordinator. The umask belongs to the whole process and is therefore put
    // back straight after the call.
    coordinator.recordAcceptance("1.0", "42");
    ::umask(previousMask);
    ASSERT_TRUE(coordinator.record());
    EXPECT_TRUE(coordinator.hasConsent());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(coordinator.record()->applicationVersion, "1.0");
    EXPECT_EQ(coordinator.record()->applicationBuild, "42");
    EXPECT_EQ(coordinator.record()->confirmedMinimumAgeYears, 18);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    // Neither folder existed before, so the outer one has to be created as private as the inner
    // one.
    EXPECT_EQ(modeOf(file.parent_path().parent_path()), 0700u);
    // Nothing else is left beside the record (no temporary).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);

    // A second start reads the same record and skips the agreement.
    const PLOVENFirstRunConsentCoordinator next;
    EXPECT_EQ(next.record(), coordinator.record());
    EXPECT_TRUE(next.hasConsent());
}

TEST_F(PLOVENFirstRunConsentCoordinatorTests, AnExistingFolderKeepsItsModeAndAReplacedFileBecomesPrivate) {
    const auto folder = root() / "app.ploven.faldimere" / "Consent";
    std::filesystem::create_directories(folder);
    // Differs from the 0700 of a newly made folder, so a mode left alone can be told from one set
    // again.
    std::filesystem::permissions(folder, std::filesystem::perms(0750));
    const auto file = folder / "FirstRunConsent.json";
    std::ofstream(file) << "{}";
    // Readable by everyone, to show that the new record does not take over the mode of the file it
    // replaces.
    std::filesystem::permissions(file, std::filesystem::perms(0644));

    PLOVENFirstRunConsentCoordinator coordinator;
    EXPECT_FALSE(coordinator.record());  // "{}" is no record
    coordinator.recordAcceptance("1.0", "1");
    // A copy, so the second acceptance cannot alter it before the two are compared at the end.
    const auto first = coordinator.record();
    coordinator.recordAcceptance("1.1", "2");
    EXPECT_EQ(modeOf(folder), 0750u);
    EXPECT_EQ(modeOf(file), 0600u);
    // Two acceptances leave one file with the second record.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    // A new coordinator has only the file to go by, so this build number comes from disk and not
    // from memory.
    EXPECT_EQ(PLOVENFirstRunConsentCoordinator().record()->applicationBuild, "2");
    EXPECT_NE(first, coordinator.record());
}

TEST_F(PLOVENFirstRunConsentCoordinatorTests, AFailedSaveLeavesNoRecordAndResetForgetsIt) {
    // The record's folder cannot be made: a file stands where it would be.
    std::ofstream(root() / "blocked") << "";
    // A regular file in the way stops the folder from being made even when the tests run as root,
    // which missing permissions would not.
    PLOVENFirstRunConsentCoordinator blocked(root() / "blocked" / "Consent" / "FirstRunConsent.json");
    blocked.recordAcceptance("1.0", "1");
    // A failed save must not leave a record in memory that the next start would not find.
    EXPECT_FALSE(blocked.record());
    // A path that leads through a regular file counts as not found, so exists() returns false here
    // and does not throw.
    EXPECT_FALSE(std::filesystem::exists(root() / "blocked" / "Consent"));

    PLOVENFirstRunConsentCoordinator coordinator;
    coordinator.resetForFactoryReset();  // nothing stored: nothing to report
    EXPECT_FALSE(coordinator.record());
    coordinator.recordAcceptance("1.0", "1");
    int changes = 0;
    // Connected after the acceptance, so that only resets are counted.
    QObject::connect(&coordinator, &PLOVENFirstRunConsentCoordinator::recordChanged, [&] { ++changes; });
    coordinator.resetForFactoryReset();
    EXPECT_FALSE(coordinator.record());
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(std::filesystem::exists(PLOVENFirstRunConsentCoordinator::defaultRecordFile()));
    coordinator.resetForFactoryReset();
    EXPECT_EQ(changes, 1);  // no change, no notice
    EXPECT_FALSE(PLOVENFirstRunConsentCoordinator().record());
}

TEST_F(PLOVENFirstRunConsentCoordinatorTests, AStoredRecordOfAnotherSchemaLoadsButGivesNoConsent) {
    Record record = satisfyingRecord();
    // Reading and judging are separate: a record with another schema number is well formed and
    // loads, and only satisfies() turns it down.
    record.schemaVersion = 2;
    const auto file = PLOVENFirstRunConsentCoordinator::defaultRecordFile();
    // No coordinator has saved anything in this test, so the folder must be made here; without it
    // the stream would fail silently and no file would exist.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << record.fileText();
    const PLOVENFirstRunConsentCoordinator coordinator;
    ASSERT_TRUE(coordinator.record());
    EXPECT_EQ(coordinator.record()->schemaVersion, 2);
    EXPECT_FALSE(coordinator.hasConsent());
}

}  // namespace ploven::plovenFirstRunConsentTests
