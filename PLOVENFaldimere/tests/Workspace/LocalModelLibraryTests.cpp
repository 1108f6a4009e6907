// The library's construction over real files and a real defaults store: keys and migrations, the
// installation check, the restored states, queue and choices, restore and removal of model folders.

#include "PLOVENFaldimere/Workspace/LocalModelAuditMetadata.hpp"
#include "PLOVENFaldimere/tests/Workspace/LocalModelLibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace ploven::localModelLibraryTests {

using namespace libraryTesting;
using namespace catalogueTest;
using Kind = LocalModelState::Kind;

// Each test gets its own fixture object and with it fresh folders and a fresh store. The catalogue
// lists three installable models, reached by position through the accessors below. A test plays a
// restart by calling make() again: what the new library knows then comes from the files and
// defaults left behind by the earlier steps.
class LocalModelLibraryTests : public ::testing::Test {
protected:
    LibraryFixture fixture_{{installableModel("CM-A"), installableModel("CM-B"), installableModel("CM-C")}};
    const CuratedModel& a() const { return fixture_.model(0); }
    const CuratedModel& b() const { return fixture_.model(1); }
    const CuratedModel& c() const { return fixture_.model(2); }
};

TEST_F(LocalModelLibraryTests, KeysAreReadAtConstructionAndChoicesWrittenAtOnce) {
    {
        // The handle lives only in this block, so the test body holds none while the library is
        // constructed.
        const auto defaults = fixture_.defaults();
        defaults->setString(LocalModelLibrary::selectedModelIDKey, "CM-A");
        // With this flag set, the copy of the selection into the Default is skipped. CM-A is
        // selected and installed here, which without the flag would make it the Default, as
        // ChoicesAreReconciledWithWhatIsInstalled shows.
        defaults->setBoolean(LocalModelLibrary::preferredSessionModelMigrationKey, true);
        defaults->setString(LocalModelLibrary::disabledModelIDsKey, R"(["CM-C","CM-B"])");
        defaults->setBoolean(LocalModelLibrary::automaticallyResumeInterruptedDownloadsKey, false);
    }
    // All three have to be installed: construction drops roles and disabled ids of models that are
    // not, and the expectations below would then no longer show what was read from the keys.
    for (const auto& model : {a(), b(), c()}) fixture_.install(model);
    auto library = fixture_.make();
    EXPECT_EQ(library->selectedModelID(), "CM-A");
    EXPECT_EQ(library->disabledModelIDs(), (std::set<std::string>{"CM-B", "CM-C"}));
    EXPECT_FALSE(library->automaticallyResumesInterruptedDownloads());
    EXPECT_EQ(library->preferredSessionModelID(), std::nullopt) << "the migration had run already";

    // The disabled set goes from CM-B and CM-C to CM-B alone, then to empty, then to CM-C alone.
    // The same Default request is refused while CM-B is in the set and accepted once it has left.
    library->setModelEnabled(true, c());
    ASSERT_TRUE(library->selectPreferredSessionModel(b()) == false) << "a disabled model is no Default";
    library->setModelEnabled(true, b());
    ASSERT_TRUE(library->selectPreferredSessionModel(b()));
    library->setModelEnabled(false, c());
    // The store is read while the library still exists, so the values must have been written by
    // the calls themselves and not on destruction.
    const auto stored = fixture_.defaults();
    EXPECT_EQ(stored->string(LocalModelLibrary::disabledModelIDsKey), R"(["CM-C"])");
    EXPECT_EQ(stored->string(LocalModelLibrary::preferredSessionModelIDKey), "CM-B");

    // A second library reads what the first wrote.
    library.reset();
    auto again = fixture_.make();
    EXPECT_EQ(again->preferredSessionModelID(), "CM-B");
    EXPECT_EQ(again->disabledModelIDs(), std::set<std::string>{"CM-C"});
}

TEST_F(LocalModelLibraryTests, WithoutAStoreNothingIsReadOrWritten) {
    // This stored selection is there to be ignored: were the store consulted, CM-A would be read
    // and, being installed, would survive reconciliation.
    fixture_.defaults()->setString(LocalModelLibrary::selectedModelIDKey, "CM-A");
    fixture_.install(a());
    auto library = fixture_.make(nullptr, false);
    EXPECT_FALSE(library->usesPersistentSelection());
    EXPECT_EQ(library->selectedModelID(), std::nullopt);
    // With no stored value to read, both settings start as true.
    EXPECT_TRUE(library->automaticModelCaching());
    EXPECT_TRUE(library->automaticallyResumesInterruptedDownloads());
    library->select(a());
    EXPECT_EQ(library->selectedModelID(), "CM-A");
    EXPECT_EQ(library->state("CM-A"), LocalModelState::installed) << "the files are still read";
    // The queue file belongs to the model root and not to the defaults, so it is written even
    // without a store.
    EXPECT_TRUE(fs::exists(fixture_.root() / ".download-queue.json"));
}

// The single caching setting is derived from the old flags, one per model: on if one of them is on
// or if there are none, off if all are off. A setting that is already stored wins over them. In
// the last row CM-A is kept in memory, yet the stored false stays.
TEST_F(LocalModelLibraryTests, CachingMigratesOnceFromTheKeepInMemoryKeys) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, bool>> kept;
        // No value means that the key is absent, which is what lets the migration decide; a stored
        // false counts as a decision already made.
        std::optional<bool> existing;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"no keys", {}, std::nullopt, true},
        {"all off", {{"CM-A", false}, {"CM-B", false}}, std::nullopt, false},
        {"one on", {{"CM-A", false}, {"CM-B", true}}, std::nullopt, true},
        {"setting already stored", {{"CM-A", true}}, false, false},
    };
    for (const Case& test : cases) {
        // The store has to go between rows. The first row ends with true stored under the new key,
        // and the second would read that as an existing setting instead of deriving false from its
        // two flags.
        fs::remove(fixture_.defaultsFile());
        {
            const auto defaults = fixture_.defaults();
            for (const auto& [id, kept] : test.kept) defaults->setBoolean("PLOVENKeepInMemory." + id, kept);
            if (test.existing) defaults->setBoolean(LocalModelLibrary::automaticModelCachingKey, *test.existing);
        }
        const auto library = fixture_.make();
        EXPECT_EQ(library->automaticModelCaching(), test.expected) << test.name;
        const auto stored = fixture_.defaults();
        EXPECT_EQ(stored->boolean(LocalModelLibrary::automaticModelCachingKey), test.expected) << test.name;
        for (const auto& [id, kept] : test.kept) {
            // No value differs from false here: the old keys must be gone, not merely switched
            // off. This holds for the last row too, where they had no say in the result.
            EXPECT_EQ(stored->boolean("PLOVENKeepInMemory." + id), std::nullopt) << test.name << " " << id;
        }
    }
}

TEST_F(LocalModelLibraryTests, AMissingCatalogueDisablesInstallationAndKeepsTheQueueFile) {
    fs::remove(fixture_.configuration() / PublicBuildConfigurationLoader::modelCatalogueFileName);
    // The text is no valid queue on purpose. With a catalogue an unreadable queue file is replaced
    // by an empty one; without a catalogue there is nothing to check the items against, so the
    // file must stay byte for byte.
    writeFile(fixture_.root() / ".download-queue.json", "kept as it is");
    fixture_.defaults()->setString(LocalModelLibrary::selectedModelIDKey, "CM-A");
    auto library = fixture_.make();
    EXPECT_EQ(library->errorMessage(), std::string(LocalModelLibrary::catalogueUnavailableMessage));
    EXPECT_FALSE(library->catalogue());
    EXPECT_TRUE(library->states().empty());
    // CM-A is not installed, so reconciliation would have cleared it. That it is still selected
    // shows that the stored choices are left alone while the catalogue is missing.
    EXPECT_EQ(library->selectedModelID(), "CM-A") << "unreconciled";
    EXPECT_EQ(testing::readFile(fixture_.root() / ".download-queue.json"), "kept as it is");
    // The request does not throw. Its refusal arrives as a new error message, which takes the
    // place of the one set at construction.
    library->install(a(), true, true);
    EXPECT_EQ(library->errorMessage(), "The controlled acknowledgement version is unavailable. Installation is disabled.");
}

// The packaged catalogue of a build that could not curate: it loads, and says at once why nothing installs.
TEST_F(LocalModelLibraryTests, ACatalogueThatPinsNoRevisionSaysWhyNoModelCanBeInstalled) {
    fixture_.writeCatalogue({blockedModel("CM-A"), blockedModel("CM-B")});
    auto unpinned = fixture_.make();
    EXPECT_EQ(unpinned->errorMessage(), std::string(LocalModelLibrary::catalogueUnpinnedMessage));
    unpinned->setErrorMessage(std::nullopt);
    EXPECT_EQ(unpinned->installationUnavailableReason(), LocalModelLibrary::catalogueUnpinnedMessage)
        << "the reason outlasts the dismissed message";
    // One pinned model is enough to lift the reason: CM-A is still blocked, but CM-B can be
    // installed.
    fixture_.writeCatalogue({blockedModel("CM-A"), installableModel("CM-B")});
    auto pinned = fixture_.make();
    EXPECT_EQ(pinned->errorMessage(), std::nullopt);
    EXPECT_EQ(pinned->installationUnavailableReason(), std::nullopt);
}

// Every row starts from an intact installation and does one kind of damage, so a refusal can only
// come from that damage. The intact row proves that the starting point itself passes.
TEST_F(LocalModelLibraryTests, TheInstallationCheckNeedsTheExactRecordAndEverySize) {
    const fs::path folder = fixture_.root() / a().id;
    struct Case {
        const char* name;
        std::function<void()> damage;
        bool installed;
    };
    // The rows change one field of a record that otherwise matches the model, then write it over
    // the installed one.
    const auto rewriteRecord = [&](ManagedModelInstallationRecord record) { record.write(folder); };
    const std::vector<Case> cases = {
        {"intact", [] {}, true},
        {"schema 2", [&] { auto r = recordOf(a()); r.schemaVersion = 2; rewriteRecord(r); }, false},
        {"revision in capitals",
         [&] {
             // The revision is compared as exact text, so the same digits written in capitals do
             // not count as the same revision.
             auto r = recordOf(a());
             std::transform(r.revision.begin(), r.revision.end(), r.revision.begin(), ::toupper);
             rewriteRecord(r);
         },
         false},
        {"other repository", [&] { auto r = recordOf(a()); r.repository = "tests/other"; rewriteRecord(r); }, false},
        {"record unreadable", [&] { writeFile(folder / "PLOVENInstallation.json", "{"); }, false},
        {"a file one byte short",
         [&] { fs::resize_file(folder / a().files.back().path, static_cast<std::uintmax_t>(a().files.back().sizeBytes - 1)); },
         false},
        {"a file missing", [&] { fs::remove(folder / a().files.front().path); }, false},
        {"a file replaced by a link to one of the right size",
         [&] {
             // The link leads to a file with the right contents and size, so a check that followed
             // it would pass. The expected refusal requires looking at the entry itself and not at
             // its target.
             const fs::path file = folder / a().files.front().path;
             writeFile(fixture_.root() / "elsewhere", fileContents(a().files.front()));
             fs::remove(file);
             fs::create_symlink(fixture_.root() / "elsewhere", file);
         },
         false},
    };
    for (const Case& test : cases) {
        // What the previous row left, such as a link or a shortened file, must not reach the next
        // one.
        fs::remove_all(folder);
        fixture_.install(a());
        test.damage();
        EXPECT_EQ(fixture_.make()->state(a().id) == LocalModelState::installed, test.installed) << test.name;
    }

    // A record without a pinned revision in the catalogue never counts.
    const CuratedModel unpinned = blockedModel("CM-UNPINNED");
    LibraryFixture other({unpinned});
    // The schema, id and repository of this record are those the check wants, and a revision is
    // given. What is absent is a revision in the catalogue to compare it with, and that alone
    // keeps the model from counting as installed.
    ManagedModelInstallationRecord{1, unpinned.id, unpinned.repository, revisionA, "2026-03-01T09:30:05Z"}.write(
        other.root() / unpinned.id);
    EXPECT_EQ(other.make()->state(unpinned.id), LocalModelState::notInstalled);
}

// After a restart no transfer is running, so a journal that says downloading comes back as waiting
// for the network. The other journal states keep their meaning, and staged data without a journal
// counts as paused, so that the user can go on from it.
TEST_F(LocalModelLibraryTests, StatesComeBackFromJournalsAndStaging) {
    // The staging folder is created but left empty, so these rows test the journal alone. The
    // optional change sets single fields of the job before it is saved.
    const auto save = [&](const CuratedModel& model, ManagedModelDownloadJobState state,
                          std::function<void(ManagedModelDownloadJob&)> change = {}) {
        fs::create_directories(stagingOf(model, fixture_.root()));
        auto job = jobOf(model, state);
        if (change) change(job);
        ManagedModelDownloadJournal::save(job, fixture_.root());
    };
    struct Case {
        const char* name;
        std::function<void(const CuratedModel&)> prepare;
        Kind kind;
        std::string message;
    };
    // The state must give back exactly this date, so it has to survive being written to the
    // journal and read again.
    const Date due = Date::fromUnixSeconds(1'900'000'000);
    const std::vector<Case> cases = {
        {"journal downloading, no data", [&](const CuratedModel& m) { save(m, ManagedModelDownloadJobState::downloading); },
         Kind::waitingForNetwork, ""},
        {"journal waiting", [&](const CuratedModel& m) { save(m, ManagedModelDownloadJobState::waitingForNetwork); },
         Kind::waitingForNetwork, ""},
        {"journal retry with a date",
         [&](const CuratedModel& m) {
             save(m, ManagedModelDownloadJobState::retryScheduled, [&](auto& job) { job.nextRetryAt = due; });
         },
         Kind::retryScheduled, ""},
        {"journal paused", [&](const CuratedModel& m) { save(m, ManagedModelDownloadJobState::pausedByUser); }, Kind::paused, ""},
        {"journal needs attention",
         [&](const CuratedModel& m) {
             // The sentence stored with the job becomes the message of the failed state. The row
             // after this one leaves it out and gets a general sentence instead, so a failure is
             // never shown without text.
             save(m, ManagedModelDownloadJobState::needsAttention, [](auto& job) { job.lastError = "Look at this."; });
         },
         Kind::failed, "Look at this."},
        {"journal needs attention without a sentence",
         [&](const CuratedModel& m) { save(m, ManagedModelDownloadJobState::needsAttention); }, Kind::failed,
         "The interrupted download needs attention."},
        {"partial data without a journal", [&](const CuratedModel& m) { writeStaging(m, fixture_.root(), 2048); },
         Kind::paused, ""},
        {"nothing", [](const CuratedModel&) {}, Kind::notInstalled, ""},
    };
    for (const Case& test : cases) {
        // Journals and staging both lie in the root. If it were kept, the row for partial data
        // without a journal would still find the journal of the row before.
        fs::remove_all(fixture_.root());
        test.prepare(a());
        const LocalModelState state = fixture_.make()->state(a().id);
        EXPECT_EQ(state.kind, test.kind) << test.name;
        EXPECT_EQ(state.message, test.message) << test.name;
        if (test.kind == Kind::retryScheduled) {
            EXPECT_EQ(state.retryAt, due) << test.name;
        }
    }
    fs::remove_all(fixture_.root());
    writeStaging(a(), fixture_.root(), 2048);
    const LocalModelState partial = fixture_.make()->state(a().id);
    // The fraction is taken over the whole model, not over one file: 2048 staged bytes of 120 +
    // 4096 = 4216 give about 0.486.
    EXPECT_NEAR(partial.fraction, 2048.0 / (120 + 4096), 1e-9);
}

// An item is kept if its schema, revision, manifest and accepted terms still fit the catalogue and
// its model is not yet installed. The first item of a readable schema decides for its model, even
// if it is refused, and later ones for the same model are dropped.
TEST_F(LocalModelLibraryTests, TheRestoredQueueKeepsOnlyItemsThatStillMatch) {
    for (const auto& model : {a(), b(), c()}) fixture_.acceptTerms(model);
    CuratedModel d = installableModel("CM-D");
    CuratedModel e = installableModel("CM-E");
    CuratedModel unaccepted = installableModel("CM-F");
    LibraryFixture& f = fixture_;
    f.writeCatalogue({a(), b(), c(), d, e, unaccepted});
    // D and E have accepted terms, so their items are refused for the field changed below and not
    // for missing consent. CM-F is the one model without acceptance.
    f.acceptTerms(d);
    f.acceptTerms(e);
    // An item for an installed model has nothing left to download and is dropped.
    f.install(c());
    // Builds an item that matches in every field. Each call draws a new random id, so two items
    // for the same model are still unequal and the test can tell which of them was kept.
    const auto item = [](const CuratedModel& model) {
        return ManagedModelDownloadQueueItem{1,          UUID::random(), model.id, model.repository, *model.revision,
                                             ManagedModelDownloadJournal::manifestSHA256(model), "ack-1",
                                             Date::fromUnixSeconds(1'800'000'000)};
    };
    auto schema2 = item(e);
    schema2.schemaVersion = 2;
    auto outdated = item(d);
    outdated.acknowledgementVersion = "ack-0";
    auto changedRevision = item(e);
    changedRevision.revision = "ffffffffffffffffffffffffffffffffffffffff";
    auto changedManifest = item(d);
    changedManifest.manifestSHA256 = std::string(64, '0');
    // These two are held in variables because the expectation compares whole items, ids included;
    // another call of item would not give equal ones.
    const auto first = item(b());
    const auto kept = item(a());
    // B twice: the first decides. D outdated decides for D. E of schema 2 is skipped and the next E decides.
    ManagedModelDownloadQueueStore::save({first, item(b()), outdated, item(d), schema2, changedRevision, item(c()),
                                          item(unaccepted), kept, changedManifest},
                                         f.root());
    auto library = f.make();
    // Two of the ten stored items remain, in the order of the file: B comes before A, although the
    // catalogue lists A first.
    const std::vector<ManagedModelDownloadQueueItem> expected{first, kept};
    EXPECT_EQ(library->downloadQueue(), expected);
    EXPECT_EQ(ManagedModelDownloadQueueStore::read(f.root()), expected) << "the file is rewritten with what was kept";

    // A file that cannot be parsed counts as an empty queue and is replaced by one, so the next
    // read succeeds with no items.
    writeFile(f.root() / ".download-queue.json", "not json");
    EXPECT_TRUE(f.make()->downloadQueue().empty());
    EXPECT_EQ(ManagedModelDownloadQueueStore::read(f.root()), std::vector<ManagedModelDownloadQueueItem>{});
}

TEST_F(LocalModelLibraryTests, ChoicesAreReconciledWithWhatIsInstalled) {
    fixture_.install(a());
    fixture_.install(b());
    {
        const auto defaults = fixture_.defaults();
        defaults->setString(LocalModelLibrary::selectedModelIDKey, "CM-A");
        defaults->setString(LocalModelLibrary::protectedFallbackModelIDKey, "CM-C");
        // Each id meets a different rule: CM-C is not installed, CM-B is installed and stays, CM-A
        // becomes the Default and may not be disabled, and CM-GONE is not in the catalogue. CM-A
        // leaves only because the Default is settled before this list is cleaned.
        defaults->setString(LocalModelLibrary::disabledModelIDsKey, R"(["CM-C","CM-B","CM-A","CM-GONE"])");
    }
    auto library = fixture_.make();
    // The first start copies the installed selection into the Default, once.
    EXPECT_EQ(library->preferredSessionModelID(), "CM-A");
    // CM-C is in the catalogue but not installed, so it loses the fallback role; the store is
    // checked for the same below.
    EXPECT_EQ(library->protectedFallbackModelID(), std::nullopt);
    EXPECT_EQ(library->disabledModelIDs(), std::set<std::string>{"CM-B"}) << "the Default and unknown ids leave";
    {
        const auto stored = fixture_.defaults();
        EXPECT_EQ(stored->string(LocalModelLibrary::preferredSessionModelIDKey), "CM-A");
        EXPECT_EQ(stored->boolean(LocalModelLibrary::preferredSessionModelMigrationKey), true);
        EXPECT_EQ(stored->string(LocalModelLibrary::protectedFallbackModelIDKey), std::nullopt);
        EXPECT_EQ(stored->string(LocalModelLibrary::disabledModelIDsKey), R"(["CM-B"])");
    }

    // The user clears the Default; a later start does not copy the selection again.
    fixture_.defaults()->remove(LocalModelLibrary::preferredSessionModelIDKey);
    // CM-A is still selected and installed, so only the stored migration flag prevents a second
    // copy. The new library is constructed before the assignment releases the old one.
    library = fixture_.make();
    EXPECT_EQ(library->preferredSessionModelID(), std::nullopt);

    // A stored selection and Default of a model no longer installed are cleared.
    fixture_.defaults()->setString(LocalModelLibrary::preferredSessionModelIDKey, "CM-A");
    // The record goes with the folder, so CM-A no longer counts as installed although both keys
    // still name it.
    fs::remove_all(fixture_.root() / "CM-A");
    library = fixture_.make();
    EXPECT_EQ(library->selectedModelID(), std::nullopt);
    EXPECT_EQ(library->preferredSessionModelID(), std::nullopt);
    // The key is removed from the store as well, so installing CM-A later does not bring the old
    // selection back.
    EXPECT_EQ(fixture_.defaults()->string(LocalModelLibrary::selectedModelIDKey), std::nullopt);
}

TEST_F(LocalModelLibraryTests, RestoredDisabledModelsLeaveOutTheDefaultAndUnknownModels) {
    fixture_.install(a());
    fixture_.install(b());
    auto library = fixture_.make();
    ASSERT_TRUE(library->selectPreferredSessionModel(b()));
    ASSERT_TRUE(library->selectFallbackModel(b()));
    // Three outcomes in one call: CM-A is installed and free, so it is disabled; CM-B holds the
    // Default and fallback roles and is passed over without being reported; CM-C is not installed
    // and is the one id returned.
    EXPECT_EQ(library->restoreDisabledModelIDs({"CM-A", "CM-B", "CM-C"}), std::vector<std::string>{"CM-C"});
    EXPECT_EQ(library->disabledModelIDs(), std::set<std::string>{"CM-A"});
    EXPECT_EQ(fixture_.defaults()->string(LocalModelLibrary::disabledModelIDsKey), R"(["CM-A"])");
}

TEST_F(LocalModelLibraryTests, StartUpDeletesWhatOtherRevisionsLeft) {
    const fs::path root = fixture_.root();
    // Same id, other revision. The journal's name carries both, so the files of the two revisions
    // lie side by side in the root and the start must tell them apart.
    CuratedModel old = a();
    old.revision = "ffffffffffffffffffffffffffffffffffffffff";
    writeStaging(old, root, 10);
    writeStaging(a(), root, 10);
    ManagedModelDownloadJournal::save(jobOf(old, ManagedModelDownloadJobState::pausedByUser), root);
    ManagedModelDownloadJournal::save(jobOf(a(), ManagedModelDownloadJobState::pausedByUser), root);
    // This is what a removal that could not finish leaves behind: a folder named after the model
    // with a random id at the end, still holding a file.
    writeFile(root / (".removal-" + a().id + "-" + UUID::random().uuidString()) / "locked", "remains");
    const auto library = fixture_.make();
    // The folder is read anew at each call, because the wait below asks repeatedly until the
    // listing fits.
    const auto names = [&] {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(root)) found.insert(entry.path().filename().string());
        return found;
    };
    const std::set<std::string> current{stagingOf(a(), root).filename().string(),
                                        ".download-" + a().id + "-" + *a().revision + ".json", ".download-queue.json"};
    // Deletion may still be going on when make() returns, hence the wait. Comparing the full set
    // of names shows both that the old entries are gone and that the current ones were spared; the
    // queue file in it was written by the start itself.
    EXPECT_TRUE(eventLoopTesting::spinUntil([&] { return names() == current; })) << ::testing::PrintToString(names());
    EXPECT_EQ(library->state(a().id).kind, Kind::paused) << "the current revision's download is kept";
}

TEST_F(LocalModelLibraryTests, TheAcknowledgementAnswerIsKeptUntilTheRecordsMayHaveChanged) {
    fixture_.acceptTerms(a());
    auto library = fixture_.make();
    EXPECT_TRUE(library->hasAcceptedAcknowledgement(a()));
    EXPECT_FALSE(library->hasAcceptedAcknowledgement(b()));
    // Views ask often: the answer is kept until the library is told the records changed.
    fs::remove_all(fixture_.root().parent_path() / "Compliance");
    // The records on disk are now the reverse of the first answers: A's are gone and B's exist.
    // The next two checks therefore show that a kept yes and a kept no both outlast the change.
    fixture_.acceptTerms(b());
    EXPECT_TRUE(library->hasAcceptedAcknowledgement(a()));
    EXPECT_FALSE(library->hasAcceptedAcknowledgement(b()));
    library->refreshAcknowledgements();
    EXPECT_FALSE(library->hasAcceptedAcknowledgement(a()));
    EXPECT_TRUE(library->hasAcceptedAcknowledgement(b()));
}

TEST(LocalModelAuditMetadataTests, TheFactsOfExactlyTheCataloguesRevision) {
    // CM-LINKED has a terms link and CM-A has none, which covers both forms of the optional list:
    // a model without links gives an empty list.
    CuratedModel linked = installableModel("CM-LINKED");
    linked.termsLinks = std::vector<CuratedModelTermsLink>{{"Licence", "https://example.org/licence"}};
    const auto catalogue = std::optional<CuratedModelCatalogue>(catalogueOf({installableModel("CM-A"), linked}));
    const auto facts = LocalModelAuditMetadata::resolve("CM-LINKED", revisionA, catalogue);
    ASSERT_TRUE(facts);
    EXPECT_EQ(*facts, (LocalModelAuditMetadata{"CM-LINKED", "Tiny CM-LINKED", "Tests", "tests/CM-LINKED", revisionA,
                                               "Apache-2.0", "Commercial use permitted.", *linked.termsLinks}));
    EXPECT_TRUE(LocalModelAuditMetadata::resolve("CM-A", revisionA, catalogue)->termsLinks.empty());
    // There is no fallback to the revision the catalogue does know. An unknown revision gives no
    // facts at all, and neither does a missing catalogue.
    EXPECT_FALSE(LocalModelAuditMetadata::resolve("CM-A", "ffffffffffffffffffffffffffffffffffffffff", catalogue));
    EXPECT_FALSE(LocalModelAuditMetadata::resolve("CM-A", revisionA, std::nullopt));
}

// Adds a model with known file contents and a valid backup of it in a folder outside the library's
// root. The constructor body runs after the base fixture and all members are set up, so it can
// replace the catalogue and fill the backup folder.
class ManagedFolderTests : public LocalModelLibraryTests {
protected:
    ManagedFolderTests() : files_(modelWithFiles("CM-R", {{"config.json", R"({"layers":2})"}, {"model.safetensors", "weights"}})) {
        fixture_.writeCatalogue({files_, a()});
        backup_ = backupFolder_.path() / files_.id;
        for (const CuratedModelFile& file : files_.files) {
            writeFile(backup_ / file.path, file.path == "config.json" ? R"({"layers":2})" : "weights");
        }
        recordOf(files_).write(backup_);
    }

    // Waits for the restore to end and turns an exception into its text; no value means success.
    // The tests compare the full sentence, which tells one refusal from another.
    std::optional<std::string> restoreFailure(LocalModelLibrary& library) {
        try {
            eventLoopTesting::runToCompletion([&] { return library.restoreManagedModel(files_, backup_); });
            return std::nullopt;
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
    }
    std::vector<std::string> rootEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(fixture_.root())) {
            // The library writes the queue file at every start, so it is left out; otherwise the
            // root could never be seen as empty. The order of a directory listing is unspecified,
            // so whole lists are compared only where at most one entry is expected.
            if (entry.path().filename() != ".download-queue.json") names.push_back(entry.path().filename().string());
        }
        return names;
    }

    CuratedModel files_;
    testing::TemporaryFolder backupFolder_{"PLOVENModelBackup"};
    fs::path backup_;
};

TEST_F(ManagedFolderTests, ARestoreOfAVerifiedBackupInstallsTheModel) {
    auto library = fixture_.make();
    EXPECT_EQ(restoreFailure(*library), std::nullopt);
    EXPECT_EQ(library->state(files_.id), LocalModelState::installed);
    EXPECT_EQ(library->operationModelID(), std::nullopt);
    // The model's folder is the only entry, so the restore left no working folder behind.
    EXPECT_EQ(rootEntries(), std::vector<std::string>{files_.id});
    EXPECT_EQ(restoreFailure(*library), "This exact managed model revision is already installed.");
}

// Every row must end with the same sentence, no operation in progress and an empty root. The named
// pipe has a reason of its own: opening one for reading waits for a writer, so a restore that
// opened entries before looking at their type could hang.
TEST_F(ManagedFolderTests, ATamperedOrUnsafeBackupIsRefusedAndLeavesNothing) {
    const std::string mismatch = "The restored model does not match the controlled catalogue.";
    struct Case {
        const char* name;
        std::function<void()> tamper;
    };
    // The first row changes one letter and keeps the seven bytes, so a comparison of sizes cannot
    // find it and the contents have to be checked. The second has eight bytes and is already wrong
    // in size.
    const std::vector<Case> cases = {
        {"a changed byte of the same size", [&] { writeFile(backup_ / "model.safetensors", "weighTs"); }},
        {"a longer file", [&] { writeFile(backup_ / "model.safetensors", "weights!"); }},
        {"a file missing", [&] { fs::remove(backup_ / "config.json"); }},
        {"an unlisted file", [&] { writeFile(backup_ / "extra.py", "print()"); }},
        {"a link in place of a file",
         [&] {
             // The target holds the right bytes but lies outside the backup; the link is refused
             // for being a link.
             writeFile(backupFolder_.path() / "outside", "weights");
             fs::remove(backup_ / "model.safetensors");
             fs::create_symlink(backupFolder_.path() / "outside", backup_ / "model.safetensors");
         }},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo((backup_ / "pipe").c_str(), 0600), 0); }},
        {"a record of another revision",
         [&] {
             // The files are all correct in this row; only the record names another revision.
             auto record = recordOf(files_);
             record.revision = "ffffffffffffffffffffffffffffffffffffffff";
             record.write(backup_);
         }},
    };
    for (const Case& test : cases) {
        // The whole backup is rebuilt, because an extra file or pipe from an earlier row would
        // make the later ones fail for the wrong reason.
        fs::remove_all(backup_);
        for (const CuratedModelFile& file : files_.files) {
            writeFile(backup_ / file.path, file.path == "config.json" ? R"({"layers":2})" : "weights");
        }
        recordOf(files_).write(backup_);
        test.tamper();
        auto library = fixture_.make();
        EXPECT_EQ(restoreFailure(*library), mismatch) << test.name;
        EXPECT_EQ(library->state(files_.id), LocalModelState::notInstalled) << test.name;
        EXPECT_EQ(library->operationModelID(), std::nullopt) << test.name;
        EXPECT_TRUE(rootEntries().empty()) << test.name << ": " << ::testing::PrintToString(rootEntries());
    }
}

TEST_F(ManagedFolderTests, ARestoreNeverReplacesWhatIsAtTheModelsPath) {
    // The folder has no installation record, so the model does not count as installed. The restore
    // therefore gets past the check for an installed revision and stops at the occupied path, with
    // another sentence.
    writeFile(fixture_.root() / files_.id / "note", "the user's");
    auto library = fixture_.make();
    EXPECT_EQ(restoreFailure(*library), "PLOVEN refused to overwrite an existing managed model directory.");
    EXPECT_EQ(testing::readFile(fixture_.root() / files_.id / "note"), "the user's");
}

TEST_F(ManagedFolderTests, RemovalFreesTheFolderAndEveryRoleOfTheModel) {
    fixture_.install(files_);
    fixture_.install(a());
    auto library = fixture_.make();
    library->select(files_);
    ASSERT_TRUE(library->selectPreferredSessionModel(files_));
    ASSERT_TRUE(library->selectFallbackModel(files_));
    // With true the call is refused by an exception before anything is deleted: the same call with
    // false still frees the full declared size afterwards.
    EXPECT_THROW(eventLoopTesting::runToCompletion([&] { return library->removeManaged(files_, true); }),
                 LocalModelLibrary::LibraryError);
    const std::int64_t freed = eventLoopTesting::runToCompletion([&] { return library->removeManaged(files_, false); });
    EXPECT_EQ(freed, LocalModelLibrary::declaredInstalledBytes(files_));
    EXPECT_FALSE(fs::exists(fixture_.root() / files_.id));
    EXPECT_EQ(library->state(files_.id), LocalModelState::notInstalled);
    EXPECT_EQ(library->selectedModelID(), std::nullopt);
    EXPECT_EQ(library->preferredSessionModelID(), std::nullopt);
    EXPECT_EQ(library->protectedFallbackModelID(), std::nullopt);
    const auto stored = fixture_.defaults();
    // The roles must leave the store too, or the next start would read them again.
    for (const auto key : {LocalModelLibrary::selectedModelIDKey, LocalModelLibrary::preferredSessionModelIDKey,
                           LocalModelLibrary::protectedFallbackModelIDKey}) {
        EXPECT_EQ(stored->string(key), std::nullopt) << key;
    }
}

TEST_F(ManagedFolderTests, AFailedRemovalLeavesItsRemainsAsideAndNoInstalledModel) {
    fixture_.install(files_);
    fixture_.install(a());
    writeFile(fixture_.root() / files_.id / "stuck", "x");
    const auto installer = std::make_shared<ScriptedInstaller>();
    // The installer keeps only the address of this object, so it has to outlive the removals.
    // Declared before the library, it is destroyed after it.
    StuckEntryDeletion stuck;
    installer->removalFileManager = &stuck;
    auto library = fixture_.make(installer);
    ASSERT_TRUE(library->selectPreferredSessionModel(files_));
    EXPECT_THROW(eventLoopTesting::runToCompletion([&] { return library->removeManaged(files_, false); }), std::system_error);
    // The removal threw, yet the model is no longer installed: its folder had already been
    // renamed, so no half-deleted model stays at the installed path.
    EXPECT_EQ(library->state(files_.id), LocalModelState::notInstalled);
    EXPECT_EQ(library->preferredSessionModelID(), std::nullopt) << "the model's roles go with it";
    EXPECT_EQ(library->operationModelID(), std::nullopt);
    const auto entries = rootEntries();
    // The two entries are the untouched folder of the other model and the renamed remains of this
    // one, whose name ends in a part the test cannot know.
    ASSERT_EQ(entries.size(), 2u) << ::testing::PrintToString(entries);
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const std::string& name) { return name.starts_with(".removal-CM-R-"); }));

    // The next start deletes the remains.
    library = fixture_.make();
    // This library was made without the scripted installer, so nothing holds the stuck entry any
    // more and the clean-up at start can finish.
    EXPECT_TRUE(eventLoopTesting::spinUntil([&] { return rootEntries() == std::vector<std::string>{a().id}; }))
        << ::testing::PrintToString(rootEntries());
}

}  // namespace ploven::localModelLibraryTests
