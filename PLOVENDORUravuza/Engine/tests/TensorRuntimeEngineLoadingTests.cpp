/*
 * Exercises TensorRuntimeEngine from load to eviction against tiny checkpoints installed on disk.
 * A fixture test usually approves some models, installs their folders and then calls the engine,
 * since a load needs both the approval and a matching installation record. Outcomes are read from
 * the code of a thrown error, from the identity the engine reports as loaded, and from counts of
 * the log lines that name a cache reclaim reason. The log and the allocator belong to the fixture,
 * so their state carries over when a test builds a second engine.
 */
#include "Libraries/LM/Loading/TokenizerLoader.hpp"
#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENDORUravuza/Engine/EngineError.hpp"
#include "PLOVENDORUravuza/Engine/PLOVENNemotronLightningCompatibility.hpp"
#include "PLOVENDORUravuza/Engine/tests/EngineTestSupport.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ploven::tensorRuntimeEngineLoadingTests {

using namespace engineTestSupport;
using Code = EngineError::Code;

// The ids sort in this order, which UnloadAllReturnsEveryWarmModel relies on when it compares a
// sorted result with {first, second}.
constexpr const char* first = "CM-TINY-A";
constexpr const char* second = "CM-TINY-B";
constexpr const char* third = "CM-TINY-C";

// Only EngineError is caught here; an exception of another type leaves the helper and fails the
// test as a whole. The label names the table row in the failure message.
template <class Action>
void expectEngineError(Code code, Action&& action, const std::string& label = {}) {
    try {
        action();
        // A non-fatal failure, so the remaining rows of a table still run.
        ADD_FAILURE() << label << ": no error";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.code(), code) << label << ": " << error.what();
    }
}

struct EngineFixture : ::testing::Test {
    // Members are destroyed in reverse order, so the engine goes before the log, the allocator and
    // the installed models. Keep it declared last.
    InstalledModels models;
    tensor::Allocator allocator{std::size_t{64} << 30, std::size_t{1} << 30, 0};
    CapturedLog log;
    std::unique_ptr<TensorRuntimeEngine> engine;

    // The tiny folders installed under the Nemotron id are Llama checkpoints: they load through the library's
    // families in place of the compatibility adapter's, whose own refusal has a test of its own.
    void makeEngine(const std::vector<CuratedModel>& approvedModels) {
        // The new engine is complete before the assignment destroys an earlier one, so a test that
        // calls this in a loop briefly has two engines built from the same allocator.
        engine = std::make_unique<TensorRuntimeEngine>(
            approved(approvedModels), allocator, log.logger(),
            [](const std::string&, const std::string&) { return lm::ModelTypeRegistry::languageModels(); });
    }
    // Leaves the revision unset. Without a model id the engine has to pick the model itself, which
    // works only while exactly one is warm.
    PreflightMeasurement measure(std::optional<std::string> modelID) {
        PreflightMeasurementRequest request;
        request.modelID = std::move(modelID);
        request.prompt = "hi";
        return engine->measurePreflight(request);
    }
};

// Nothing is installed here either, so the expected code also shows that the missing approval is
// reported ahead of the missing record.
TEST_F(EngineFixture, WithoutRegistryEveryLoadIsRefused) {
    TensorRuntimeEngine bare(nullptr, allocator);
    expectEngineError(Code::unsupportedModelIdentity, [&] { bare.load(first, tinyRevision); });
}

// Approval is settled before the record is looked at: the first three rows fail on identity
// although the record on disk is good. The later rows use an approved identity and vary only the
// record.
TEST_F(EngineFixture, LoadRefusesIdentitiesAndRecordsThatDoNotMatch) {
    CuratedModel withoutRevision = approvedModel(second);
    withoutRevision.revision.reset();
    makeEngine({approvedModel(first), withoutRevision});
    models.install(first);
    const nlohmann::json good = {{"schemaVersion", 1}, {"modelID", first}, {"repository", tinyRepository},
                                 {"revision", tinyRevision}};
    // Copies the good record and replaces one key, so a row can fail for that key alone.
    const auto changed = [&](const char* key, nlohmann::json value) {
        nlohmann::json record = good;
        record[key] = std::move(value);
        return record;
    };
    // A record revision of the wrong JSON type (the number 7) makes the record invalid, while a
    // well-formed revision that differs from the requested one is a revisionMismatch. Callers can
    // thus tell a damaged record from an outdated installation.
    const struct {
        const char* label;
        std::optional<nlohmann::json> record;  // absent: no record file
        std::string modelID;
        std::string revision;
        Code code;
    } cases[] = {
        {"not approved", good, "CM-OTHER", tinyRevision, Code::unsupportedModelIdentity},
        {"approved without revision", good, second, tinyRevision, Code::unsupportedModelIdentity},
        {"other revision than approved", good, first, std::string(40, 'b'), Code::unsupportedModelIdentity},
        {"record missing", std::nullopt, first, tinyRevision, Code::installationRecordMissing},
        {"schema version 2", changed("schemaVersion", 2), first, tinyRevision, Code::installationRecordInvalid},
        {"other model", changed("modelID", "CM-OTHER"), first, tinyRevision, Code::installationRecordInvalid},
        {"other repository", changed("repository", "x/y"), first, tinyRevision, Code::installationRecordInvalid},
        {"revision a string", changed("revision", 7), first, tinyRevision, Code::installationRecordInvalid},
        {"older revision", changed("revision", std::string(40, 'c')), first, tinyRevision, Code::revisionMismatch},
    };
    // The record under test is the one in the first model's folder, also in the rows that ask for
    // another id.
    const auto recordPath = EngineModelStore::modelFolder(first) / EngineModelStore::installationRecordName;
    for (const auto& c : cases) {
        // Clears the previous row's record, so that the row without one really finds none.
        // Removing a file that is already absent is not an error.
        std::filesystem::remove(recordPath);
        if (c.record) models.writeRecord(first, *c.record);
        expectEngineError(c.code, [&] { engine->load(c.modelID, c.revision); }, c.label);
        EXPECT_EQ(engine->loadedIdentity(), std::nullopt) << c.label;
    }
    // Text that does not parse gives the same code as a record with wrong contents; the parser's
    // own exception must not reach the caller.
    lm::testing::writeText(recordPath, "{not json");
    expectEngineError(Code::installationRecordInvalid, [&] { engine->load(first, tinyRevision); }, "unreadable");
}

TEST_F(EngineFixture, LoadedModelCarriesContextWindowAndProfile) {
    makeEngine({approvedModel(first)});
    models.install(first);
    engine->load(first, tinyRevision);
    EXPECT_EQ(engine->loadedIdentity(), (ModelIdentity{first, tinyRevision}));
    EXPECT_EQ(log.count("Tensor library cache reclaim modelLoadCompleted:"), 1u);
    // No id is given: the only warm model answers, and its id comes back in the measurement.
    const PreflightMeasurement measurement = measure(std::nullopt);
    EXPECT_EQ(measurement.modelID, first);
    EXPECT_EQ(measurement.validatedModelContextTokens, 128);
}

// A top-level value that is not positive does not end the search: 0 falls through to the 131072 of
// text_config. Fractions are cut, so 2048.7 gives 2048. A negative number, a string, a text_config
// that is no object and a root that is an array all give no value instead of an error.
TEST(EngineModelStore, ContextWindowFromTheTopLevelOrTheTextConfiguration) {
    lm::testing::TemporaryFolder folder;
    const struct {
        nlohmann::json configuration;
        std::optional<std::int64_t> tokens;
    } cases[] = {
        {{{"max_position_embeddings", 4096}}, 4096},
        {{{"max_position_embeddings", 0}, {"text_config", {{"max_position_embeddings", 131072}}}}, 131072},
        {{{"max_position_embeddings", 2048.7}}, 2048},
        {{{"max_position_embeddings", -5}}, std::nullopt},
        {{{"max_position_embeddings", "4096"}}, std::nullopt},
        {{{"text_config", 3}}, std::nullopt},
        {nlohmann::json::array(), std::nullopt},
    };
    for (const auto& c : cases) {
        lm::testing::writeJSON(folder.path() / "config.json", c.configuration);
        EXPECT_EQ(EngineModelStore::contextWindowTokens(folder.path()), c.tokens) << c.configuration.dump();
    }
    // A missing file is also answered with no value, not with an exception.
    std::filesystem::remove(folder.path() / "config.json");
    EXPECT_EQ(EngineModelStore::contextWindowTokens(folder.path()), std::nullopt);
}

TEST_F(EngineFixture, ConcurrentLoadsShareOneLoad) {
    makeEngine({approvedModel(first)});
    models.install(first);
    std::thread other([&] { engine->load(first, tinyRevision); });
    engine->load(first, tinyRevision);
    // Joined before counting, so both calls have returned when the log is read. One line is
    // expected whether the loads overlapped or ran one after the other.
    other.join();
    EXPECT_EQ(log.count("Tensor library cache reclaim modelLoadCompleted:"), 1u);
    // A load of the warm revision returns at once.
    engine->load(first, tinyRevision);
    EXPECT_EQ(log.count("Tensor library cache reclaim modelLoadCompleted:"), 1u);
}

TEST_F(EngineFixture, IdentityResolution) {
    makeEngine({approvedModel(first), approvedModel(second)});
    models.install(first);
    models.install(second);
    expectEngineError(Code::modelNotLoaded, [&] { measure(std::nullopt); }, "none warm");
    engine->load(first, tinyRevision);
    // An id without a revision matches the warm model whatever its revision; a wrong revision, or
    // a revision without an id, gives nullopt and does not throw.
    EXPECT_EQ(engine->loadedIdentity(first, std::nullopt), (ModelIdentity{first, tinyRevision}));
    EXPECT_EQ(engine->loadedIdentity(first, std::string(40, 'b')), std::nullopt);
    EXPECT_EQ(engine->loadedIdentity(std::nullopt, tinyRevision), std::nullopt);
    engine->load(second, tinyRevision);
    // Two warm models make the question ambiguous: the query answers nullopt, while a measurement
    // without an id throws modelIdentityRequired.
    EXPECT_EQ(engine->loadedIdentity(), std::nullopt);
    expectEngineError(Code::modelIdentityRequired, [&] { measure(std::nullopt); }, "two warm");
    // The third id is not approved here, yet the code is modelNotLoaded: a measurement searches
    // the warm models and does not consult the approvals first.
    expectEngineError(Code::modelNotLoaded, [&] { measure(std::string(third)); }, "other id");
    // Both warm models have this revision, so it cannot single one out.
    PreflightMeasurementRequest withRevisionOnly;
    withRevisionOnly.revision = tinyRevision;
    expectEngineError(Code::modelIdentityRequired, [&] { engine->measurePreflight(withRevisionOnly); }, "revision only");
    PreflightMeasurementRequest otherRevision;
    otherRevision.modelID = first;
    otherRevision.revision = std::string(40, 'b');
    expectEngineError(Code::revisionMismatch, [&] { engine->measurePreflight(otherRevision); }, "other revision");
}

TEST_F(EngineFixture, UnloadAndRetention) {
    makeEngine({approvedModel(first)});
    models.install(first);
    // Unloading a model that is not warm is no error and returns nullopt, whereas setting its
    // retention throws.
    EXPECT_EQ(engine->unload(first, tinyRevision), std::nullopt);
    expectEngineError(Code::modelNotLoaded, [&] { engine->configureRetention(first, tinyRevision, true); });
    engine->load(first, tinyRevision);
    expectEngineError(Code::revisionMismatch, [&] { engine->unload(first, std::string(40, 'b')); });
    expectEngineError(Code::revisionMismatch, [&] { engine->configureRetention(first, std::string(40, 'b'), true); });
    // The refused unload with the wrong revision must have left the model warm.
    EXPECT_TRUE(engine->loadedIdentity());
    EXPECT_EQ(engine->unload(first, tinyRevision), first);
    EXPECT_EQ(log.count("Tensor library cache reclaim modelUnloaded:"), 1u);
    EXPECT_EQ(engine->loadedIdentity(), std::nullopt);
    EXPECT_TRUE(engine->unloadAll().empty());
}

TEST_F(EngineFixture, EvictionHonoursRetentionAndUseOrder) {
    makeEngine({approvedModel(first), approvedModel(second), approvedModel(third)});
    // Loading in this order also sets the order of use: first is the least recent, third the most
    // recent.
    for (const char* id : {first, second, third}) {
        models.install(id);
        engine->load(id, tinyRevision);
    }
    engine->configureRetention(second, tinyRevision, true);
    engine->setProtectedFallback(std::string(third), tinyRevision);
    // Elevated pressure evicts nothing, not even the unprotected first model. High pressure evicts
    // first alone, because second is retained and third is the protected fallback.
    EXPECT_TRUE(engine->unloadEligibleIdleModels(LocalMemoryPressure::elevated).empty());
    EXPECT_EQ(engine->unloadEligibleIdleModels(LocalMemoryPressure::high),
              (std::vector<ModelIdentity>{{first, tinyRevision}}));
    EXPECT_EQ(log.count("Tensor library cache reclaim pressureEviction:"), 1u);

    engine->load(first, tinyRevision);
    // A measurement makes the third model the most recent, the second stays the least recent.
    measure(std::string(third));
    // Critical pressure overrides both retention and the fallback, and evicts from least to most
    // recently used. Reloading first gave second, third, first; measuring third then moved it to
    // the end, hence second, first, third.
    EXPECT_EQ(engine->unloadEligibleIdleModels(LocalMemoryPressure::critical),
              (std::vector<ModelIdentity>{{second, tinyRevision}, {first, tinyRevision}, {third, tinyRevision}}));
    EXPECT_EQ(engine->loadedIdentity(first, std::nullopt), std::nullopt);
}

TEST_F(EngineFixture, UnloadAllReturnsEveryWarmModel) {
    makeEngine({approvedModel(first), approvedModel(second)});
    models.install(first);
    models.install(second);
    engine->load(first, tinyRevision);
    engine->load(second, tinyRevision);
    auto unloaded = engine->unloadAll();
    // Sorted because the test does not depend on the order in which models are unloaded.
    std::sort(unloaded.begin(), unloaded.end());
    EXPECT_EQ(unloaded, (std::vector<std::string>{first, second}));
    // One reclaim for the whole call, not one per model.
    EXPECT_EQ(log.count("Tensor library cache reclaim allModelsUnloaded:"), 1u);
    EXPECT_EQ(engine->loadedIdentity(second, std::nullopt), std::nullopt);
}

TEST_F(EngineFixture, FamilyRulesOfThePinnedAndTheNemotronModel) {
    const std::string pinned(PLOVENQwen4Policy::modelID);
    const std::string nemotron(EngineAllocatorLimits::nemotronModelID);
    CuratedModel pinnedModel = approvedModel(pinned);
    CuratedModel nemotronWithImages = approvedModel(nemotron, {PLOVENModelInputModality::text, PLOVENModelInputModality::image});
    const struct {
        const char* label;
        CuratedModel model;
    } cases[] = {
        {"pinned model without its executor", pinnedModel},
        {"Nemotron with images", nemotronWithImages},
        {"Nemotron context window not the approved one", [&] {
             // Built in place by a lambda called at once. The unchanged approval loads in the
             // tests below, so the altered context window alone causes the refusal.
             CuratedModel model = approvedModel(nemotron);
             model.contextWindowTokens = 256;
             return model;
         }()},
    };
    for (const auto& c : cases) {
        // A fresh engine per row, so no warm model or status carries over from the row before.
        makeEngine({c.model});
        models.install(c.model.id);
        expectEngineError(Code::unsupportedModelIdentity, [&] { engine->load(c.model.id, tinyRevision); }, c.label);
        EXPECT_EQ(engine->loadedIdentity(), std::nullopt) << c.label;
        EXPECT_EQ(engine->flashLoadStatusMessage(), std::nullopt) << c.label;
    }
}

TEST_F(EngineFixture, NemotronLoadsOnlyThroughItsCompatibilityAdapter) {
    const std::string nemotron(EngineAllocatorLimits::nemotronModelID);
    // Built without makeEngine's family lookup, so the engine uses its default one, which sends
    // this id to the adapter.
    engine = std::make_unique<TensorRuntimeEngine>(approved({approvedModel(nemotron)}), allocator, log.logger());
    models.install(nemotron);
    try {
        engine->load(nemotron, tinyRevision);
        ADD_FAILURE() << "a checkpoint of another repository loaded as the Nemotron model";
    } catch (const PLOVENNemotronLightningCompatibility::CompatibilityError& error) {
        EXPECT_EQ(error.errorCase(), PLOVENNemotronLightningCompatibility::CompatibilityError::Case::unsupportedIdentity);
    }
    EXPECT_EQ(engine->loadedIdentity(), std::nullopt);
    // A load that throws still reclaims the cache, under a reason of its own.
    EXPECT_EQ(log.count("Tensor library cache reclaim modelLoadFailed:"), 1u);
}

TEST_F(EngineFixture, NemotronIsNotCountedWithoutChatTemplate) {
    const std::string nemotron(EngineAllocatorLimits::nemotronModelID);
    makeEngine({approvedModel(nemotron)});
    models.install(nemotron, "");
    // The load is expected to succeed; the error comes only when a prompt has to be counted.
    engine->load(nemotron, tinyRevision);
    EXPECT_THROW(measure(nemotron), lm::MissingChatTemplateError);
}

TEST_F(EngineFixture, NemotronKeepsTheCacheOffWhileWarm) {
    const std::string nemotron(EngineAllocatorLimits::nemotronModelID);
    makeEngine({approvedModel(nemotron)});
    models.install(nemotron);
    engine->load(nemotron, tinyRevision);
    EXPECT_EQ(log.count("Tensor library cache reclaim nemotronCacheDisabled:"), 1u);
    EXPECT_EQ(allocator.cacheLimit(), 0u);
    // The same arguments are used again after unloadAll, so the warm model alone explains why the
    // limit stays 0 here and becomes 512 MiB there.
    engine->configureAllocator(std::uint64_t{1} << 30, 0, std::uint64_t{2} << 30, std::uint64_t{64} << 30);
    EXPECT_EQ(allocator.cacheLimit(), 0u);
    engine->unloadAll();
    engine->configureAllocator(std::uint64_t{1} << 30, 0, std::uint64_t{2} << 30, std::uint64_t{64} << 30);
    EXPECT_EQ(allocator.cacheLimit(), std::size_t{512} << 20);
}

// The Nemotron model's prompt and output must fit its context window; the count is the preflight's.
TEST_F(EngineFixture, NemotronGenerationChecksTheContextWindow) {
    const std::string nemotron(EngineAllocatorLimits::nemotronModelID);
    makeEngine({approvedModel(nemotron)});
    models.install(nemotron);
    engine->load(nemotron, tinyRevision);
    PreflightMeasurementRequest measured;
    measured.prompt = "hello";
    // Counts the same text that the generations below send, so the limits derived from it are
    // exact.
    const std::int64_t promptTokens = engine->measurePreflight(measured).exactPromptTokens;
    const auto generation = [&](std::int64_t maxTokens, std::vector<RuntimeMediaReference> media = {}) {
        GenerationRequest request = generationRequest(nemotron, tinyRevision, "hello", maxTokens);
        request.media = std::move(media);
        return engine->generate(request, {}, [](const auto&, const auto&) {});
    };
    // The window is 128 tokens and the boundary is inclusive: if the prompt took 10, an output of
    // 118 would be accepted and 119 refused.
    EXPECT_EQ(generation(128 - promptTokens).promptTokenCount, promptTokens);
    expectEngineError(Code::modelContextExceeded, [&] { generation(128 - promptTokens + 1); }, "one token over");
    // A request for no output is refused with the same code, although the prompt alone would fit.
    expectEngineError(Code::modelContextExceeded, [&] { generation(0); }, "no output");
    RuntimeMediaReference image;
    // Not expectEngineError, because the error's modality is checked as well as its code.
    try {
        generation(1, {image});
        ADD_FAILURE() << "media accepted";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.code(), Code::unsupportedInputModality);
        EXPECT_EQ(error.modality(), "media");
    }
}

}  // namespace ploven::tensorRuntimeEngineLoadingTests
