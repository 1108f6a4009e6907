/*
 * Keeps approved models warm for one process: a load runs on its own thread, its result enters the
 * warm table, and unloading or memory pressure takes it out again. Callers asking for the same
 * model share one in-flight task, and the first to wake installs the result. The tables change
 * only under mutex_, which is dropped for loading and for waiting on residencies, so state read
 * before such a wait must be looked up again after it. Removal follows a fixed order: collect
 * residencies, erase the entry, wait without the lock, then reclaim the allocator's cache.
 */
#include "PLOVENDORUravuza/Engine/TensorRuntimeEngine.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/Catalogue/RuntimeModelRegistry.hpp"
#include "PLOVENCore/Foundation/Logging.hpp"
#include "PLOVENCore/MemoryAdmission/WarmModelRetentionPolicy.hpp"
#include "PLOVENDORUravuza/Engine/EngineError.hpp"
#include "PLOVENDORUravuza/Engine/EngineModelStore.hpp"
#include "PLOVENDORUravuza/Engine/PLOVENGemma4FrameVideoProcessor.hpp"
#include "PLOVENDORUravuza/Engine/PLOVENGemma4UnifiedProcessor.hpp"
#include "PLOVENDORUravuza/Engine/PLOVENNemotronLightningCompatibility.hpp"
#include "Libraries/LM/Media/Gemma4Processor.hpp"
#include "Libraries/LM/Loading/ModelLoader.hpp"

namespace ploven {

namespace {

// A null registry gives an empty table, so load refuses every model with unsupportedModelIdentity.
std::unordered_map<std::string, CuratedModel> approvedModelsOf(const RuntimeModelRegistry* registry) {
    return registry ? registry->modelsByID() : std::unordered_map<std::string, CuratedModel>{};
}

// Subset test: {text, image} against {text, document} fails at image, while an empty set passes.
bool within(const std::set<PLOVENModelInputModality>& modalities, std::set<PLOVENModelInputModality> allowed) {
    for (const auto modality : modalities) {
        if (!allowed.contains(modality)) return false;
    }
    return true;
}

// The reviewed Gemma 4 checkpoints read their input through the engine's own processors; their errors fail the
// load unchanged.
void installGemma4Processor(const std::string& modelID, const std::filesystem::path& folder,
                            lm::ModelContainer& container) {
    // Any other model returns on the next line and keeps the processor its container was loaded
    // with.
    const bool unified = modelID == "CM-GEMMA4-12B-IT-4B";
    if (!unified && modelID != "CM-GEMMA4-26B-A4B-IT-4B" && modelID != "CM-GEMMA4-31B-IT-4B") return;
    // The tokenizer is taken out through perform and handed on, so the new processor shares the
    // one the container already uses.
    const auto tokenizer = container.perform([](lm::ModelContext& context) { return context.tokenizer; });
    if (unified) {
        container.setProcessor(std::make_shared<PLOVENGemma4UnifiedProcessor>(folder, tokenizer));
        return;
    }
    // These two models keep the library's picture processor, wrapped inside the engine's frame and
    // video processor.
    auto pictures = std::make_shared<lm::Gemma4Processor>(lm::Gemma4ProcessorConfiguration::fromModelDirectory(folder),
                                                          tokenizer);
    container.setProcessor(std::make_shared<PLOVENGemma4FrameVideoProcessor>(std::move(pictures), 60));
}

}  // namespace

// The null logger and empty factory passed on here select the defaults in the constructor below.
TensorRuntimeEngine::TensorRuntimeEngine(const RuntimeModelRegistry* registry, tensor::Allocator& allocator,
                                         EngineFlashSetup flashSetup)
    : TensorRuntimeEngine(approvedModelsOf(registry), allocator, nullptr, {}, std::move(flashSetup)) {}

// Members are initialised in the order the header declares them, not the order written here.
// flashSetup_ must stay declared before preparedFlashAttachments_, which reads its
// preparedInputLifetime.
TensorRuntimeEngine::TensorRuntimeEngine(std::unordered_map<std::string, CuratedModel> approvedModels,
                                         tensor::Allocator& allocator, std::shared_ptr<spdlog::logger> memoryLogger,
                                         NemotronFactory nemotronFactory, EngineFlashSetup flashSetup)
    : flashSetup_(std::move(flashSetup)),
      preparedFlashAttachments_(preparedInputByteLimit, flashSetup_.preparedInputLifetime),
      approvedModels_(std::move(approvedModels)),
      nemotronFactory_(nemotronFactory ? std::move(nemotronFactory) : PLOVENNemotronLightningCompatibility::makeFactory),
      allocatorLimits_(allocator, memoryLogger ? std::move(memoryLogger) : logger(serviceLogSubsystem, "MLXAllocator")) {}

TensorRuntimeEngine::~TensorRuntimeEngine() {
    // Loads still running finish before their results go away with the engine.
    std::map<std::string, std::shared_ptr<LoadTask>> loads;
    {
        // The table is swapped out under the lock and waited on without it, because load callers
        // need mutex_ to finish. The load threads use this engine's members, so they must end
        // before those are destroyed.
        const std::lock_guard lock(mutex_);
        loads.swap(inFlightLoads_);
    }
    for (const auto& [modelID, task] : loads) task->result.wait();
}

// MARK: identity

TensorRuntimeEngine::ResolvedModel TensorRuntimeEngine::resolveWarmModelLocked(
    const std::optional<std::string>& modelID, const std::optional<std::string>& revision) const {
    // With an ID, a model pending unload counts as not loaded, and a revision is compared only if
    // given. The result is a copy whose shared pointers keep the container or executor alive after
    // the lock is released.
    if (modelID) {
        const auto found = warmModels_.find(*modelID);
        if (found == warmModels_.end() || found->second.unloadPending) {
            throw EngineError(EngineError::Code::modelNotLoaded);
        }
        if (revision && *revision != found->second.revision) throw EngineError(EngineError::Code::revisionMismatch);
        return {found->first, found->second};
    }
    // A revision alone never identifies a model, even when just one is warm.
    if (revision) throw EngineError(EngineError::Code::modelIdentityRequired);
    std::optional<ResolvedModel> result;
    for (const auto& [id, model] : warmModels_) {
        if (model.unloadPending) continue;
        // Without an ID the choice must be unambiguous: one usable model is returned, a second one
        // raises modelIdentityRequired, and none raises modelNotLoaded. Models pending unload do
        // not count towards this.
        if (result) throw EngineError(EngineError::Code::modelIdentityRequired);
        result = ResolvedModel{id, model};
    }
    if (!result) throw EngineError(EngineError::Code::modelNotLoaded);
    return *std::move(result);
}

std::optional<ModelIdentity> TensorRuntimeEngine::loadedIdentity() const {
    return loadedIdentity(std::nullopt, std::nullopt);
}

std::optional<ModelIdentity> TensorRuntimeEngine::loadedIdentity(const std::optional<std::string>& modelID,
                                                                 const std::optional<std::string>& revision) const {
    const std::lock_guard lock(mutex_);
    // Not loaded, wrong revision and ambiguous all become an empty result here, so with two warm
    // models the call without arguments returns nothing.
    try {
        const ResolvedModel resolved = resolveWarmModelLocked(modelID, revision);
        return ModelIdentity{resolved.modelID, resolved.model.revision};
    } catch (const EngineError&) {
        return std::nullopt;
    }
}

// A larger ordinal means more recent use. Eviction passes it to the retention policy.
void TensorRuntimeEngine::markUsedLocked(WarmModel& model) {
    ++useOrdinal_;  // wraps on 64 bits
    model.lastUsedOrdinal = useOrdinal_;
}

// Also returns entries pending unload, so callers that must not use those check the flag
// themselves. The pointer is valid only while the entry stays in the map, so do not keep it across
// an unlock.
TensorRuntimeEngine::WarmModel* TensorRuntimeEngine::warmModelLocked(const std::string& modelID) {
    const auto found = warmModels_.find(modelID);
    return found == warmModels_.end() ? nullptr : &found->second;
}

// Entries pending unload count as well, since a model whose generation is still running has not
// given up its memory.
bool TensorRuntimeEngine::largeModelWarmLocked() const {
    for (const auto& [id, model] : warmModels_) {
        if (EngineAllocatorLimits::runsWithoutCache(id)) return true;
    }
    return false;
}

// MARK: loading

void TensorRuntimeEngine::waitForPendingUnloadLocked(std::unique_lock<std::mutex>& lock, const std::string& modelID) {
    // The wait releases the lock, so the entry may be erased meanwhile. The predicate therefore
    // searches the map again on each wake instead of keeping an iterator.
    generationExited_.wait(lock, [&] {
        const auto found = warmModels_.find(modelID);
        return found == warmModels_.end() || !found->second.unloadPending;
    });
}

void TensorRuntimeEngine::load(const std::string& modelID, const std::string& revision) {
    std::unique_lock lock(mutex_);
    // approvedModels_ is const, so this iterator stays valid through the waits below.
    const auto approved = approvedModels_.find(modelID);
    // An approved entry without a revision cannot be loaded at all.
    if (approved == approvedModels_.end() || !approved->second.revision || *approved->second.revision != revision) {
        throw EngineError(EngineError::Code::unsupportedModelIdentity);
    }
    // A model that unloadAll is taking away is not warm any more; its load starts once it has gone.
    waitForPendingUnloadLocked(lock, modelID);
    if (const WarmModel* warm = warmModelLocked(modelID)) {
        if (warm->revision == revision) return;
        throw EngineError(EngineError::Code::revisionMismatch);
    }
    // Each caller takes its own lease, including one that joins a running load, and each way out
    // after the wait ends it.
    const std::optional<UUID> lease = allocatorLimits_.beginCachePolicy(modelID);
    // A second caller for the same ID finds the task already here and joins it. The check above
    // admits one revision per ID, so the joined load is for the requested revision.
    std::shared_ptr<LoadTask>& entry = inFlightLoads_[modelID];
    if (!entry) {
        entry = std::make_shared<LoadTask>();
        // The task owns copies of the approved entry, the revision and the stop token, and
        // captures this, which is why the destructor waits for it. share() lets several callers
        // read the one result.
        entry->result = std::async(std::launch::async, [this, approvedModel = approved->second, revision,
                                                        stop = entry->stop.get_token()] {
                            return runLoad(approvedModel, revision, stop);
                        }).share();
    }
    // entry refers into the map, and another thread may erase or swap out that slot once the lock
    // is released. This copy keeps the task alive for this caller.
    const std::shared_ptr<LoadTask> task = entry;
    lock.unlock();
    task->result.wait();
    lock.lock();

    const auto registered = inFlightLoads_.find(modelID);
    // The ID alone is not enough: during the wait unloadAll may have emptied the table and a newer
    // load may have registered a different task under the same ID.
    const bool stillRegistered = registered != inFlightLoads_.end() && registered->second == task;
    const auto finishFailed = [&] {
        // Of several callers waiting on one failed task, only the first finds it registered, so
        // the entry is erased and the cache reclaimed once.
        if (stillRegistered) {
            inFlightLoads_.erase(registered);
            allocatorLimits_.reclaimCache("modelLoadFailed");
        }
        allocatorLimits_.endCachePolicy(lease);
    };
    std::shared_ptr<WarmModel> loaded;
    try {
        // get() rethrows the load's exception to every waiting caller, so they all see the same
        // error.
        loaded = task->result.get();
    } catch (...) {
        finishFailed();
        throw;
    }
    if (!task->cancelled && stillRegistered) {
        // The ordinal must be set before the copy on the next line, otherwise the stored entry
        // would keep 0 and look like the least recently used model.
        markUsedLocked(*loaded);
        warmModels_[modelID] = *loaded;
        inFlightLoads_.erase(registered);
        allocatorLimits_.reclaimCache("modelLoadCompleted");
        allocatorLimits_.endCachePolicy(lease);
        return;
    }
    // Reached by callers that joined. If A and B wait on one task and A wakes first, A installs
    // the model and erases the entry, and B finds it warm here and succeeds.
    const WarmModel* warm = warmModelLocked(modelID);
    if (!task->cancelled && warm && warm->revision == revision) {
        allocatorLimits_.endCachePolicy(lease);
        return;
    }
    // Either unloadAll cancelled the task, or the installed model was removed again before this
    // caller woke. The task is no longer registered, so only the lease is ended.
    finishFailed();
    throw TaskCancellationError();
}

std::shared_ptr<TensorRuntimeEngine::WarmModel> TensorRuntimeEngine::runLoad(const CuratedModel& approved,
                                                                              const std::string& revision,
                                                                              const std::stop_token& cancellation) {
    // Runs on the load's own thread without mutex_, so it must not touch the warm or in-flight
    // tables. It fills a private WarmModel that load publishes later.
    const std::filesystem::path folder =
        EngineModelStore::validatedModelDirectory(approved.id, approved.repository, revision);
    auto model = std::make_shared<WarmModel>();
    model->revision = revision;
    model->inputModalities = approved.supportedInputModalities();
    using Modality = PLOVENModelInputModality;
    // This model gets an executor and no container, so code that uses a WarmModel has to check
    // which of the two is set.
    if (approved.id == PLOVENQwen4Policy::modelID) {
        loadFlash(*model, approved, revision, folder, cancellation);
        return model;
    }
    const bool nemotron = approved.id == EngineAllocatorLimits::nemotronModelID;
    // Checked before any weights are read, so an entry claiming pictures, audio or video fails
    // early.
    if (nemotron && !within(model->inputModalities, {Modality::text, Modality::document})) {
        throw EngineError(EngineError::Code::unsupportedModelIdentity);
    }
    // Every family the library has loads through its generic loader; the tokenizer is read strictly,
    // and its chat template runs only in the library's bounded template engine.
    // The loaded context reads through the library's text processor, the one prompt path of counting and
    // generation.
    // The Nemotron model loads only through its compatibility adapter's families; its errors fail the load unchanged.
    // Models that take pictures, audio or video load through the vision-language families, which run their towers.
    const bool media = !within(model->inputModalities, {Modality::text, Modality::document});
    model->container = nemotron ? lm::loadModelContainer(folder, lm::FolderTokenizerLoader(),
                                                         nemotronFactory_(approved.repository, revision))
                                : lm::loadModelContainer(folder, lm::FolderTokenizerLoader(),
                                                         media ? lm::ModelTypeRegistry::visionLanguageModels()
                                                               : lm::ModelTypeRegistry::languageModels());
    if (media) {
        installGemma4Processor(approved.id, folder, *model->container);
    }
    model->modelContextTokens = EngineModelStore::contextWindowTokens(folder);
    // A folder that yields no context length is refused as well as one that differs from the
    // approved value. Other models simply keep an empty value.
    if (nemotron && (!model->modelContextTokens || model->modelContextTokens != approved.contextWindowTokens)) {
        throw EngineError(EngineError::Code::unsupportedModelIdentity);
    }
    // Without configuration bytes the memory profile stays empty and the load still succeeds.
    if (const auto configuration = EngineModelStore::configurationBytes(folder)) {
        model->requestMemoryProfile = LocalRequestMemoryProfile::derived(*configuration, approved.id, revision);
    }
    return model;
}

void TensorRuntimeEngine::loadFlash(WarmModel& model, const CuratedModel& approved, const std::string& revision,
                                    const std::filesystem::path& folder, const std::stop_token& cancellation) {
    using Modality = PLOVENModelInputModality;
    // All three must hold: the pinned ID and revision, no modality beyond text, documents and
    // images, and the policy's exact context length.
    if (!PLOVENQwen4Policy::matches(approved.id, revision) ||
        !within(model.inputModalities, {Modality::text, Modality::document, Modality::image}) ||
        approved.contextWindowTokens != PLOVENQwen4Policy::contextTokens) {
        throw EngineError(EngineError::Code::unsupportedModelIdentity);
    }
    // The status line belongs to this load only: it is cleared however the load ends.
    try {
        // The integrity check comes before the executor is built, so a folder that fails it is
        // never loaded. Both steps take the stop token that unloadAll triggers.
        PLOVENQwen4Integrity::check(folder, approved, *flashLoadStatus_, cancellation, flashSetup_.integrity);
        model.flash = std::make_shared<PLOVENFlashExecutor>(folder, approved.repository, revision, flashLoadStatus_,
                                                            flashSetup_.executor);
        model.flash->load(cancellation);
    } catch (...) {
        flashLoadStatus_->setMessage(std::nullopt);
        throw;
    }
    // The limit comes from the loaded executor, not from the folder, so it can be read only after
    // load has returned.
    model.modelContextTokens = model.flash->native().contextLimit();
    flashLoadStatus_->setMessage(std::nullopt);
    if (const auto configuration = EngineModelStore::configurationBytes(folder)) {
        model.requestMemoryProfile = LocalRequestMemoryProfile::derived(*configuration, approved.id, revision);
    }
}

// Null pointers, container models and executors without a residency are skipped. The residencies
// are copied, so they can be waited on after the models are erased, but they must be collected
// before that.
std::vector<PLOVENFlashResidency> TensorRuntimeEngine::flashResidencies(const std::vector<const WarmModel*>& models) {
    std::vector<PLOVENFlashResidency> residencies;
    for (const WarmModel* model : models) {
        if (model && model->flash && model->flash->residency()) residencies.push_back(*model->flash->residency());
    }
    return residencies;
}

// MARK: allocator

std::uint64_t TensorRuntimeEngine::configureAllocator(std::uint64_t modelEnvelopeBytes,
                                                      std::uint64_t requestReservationBytes,
                                                      std::uint64_t transientAllowanceBytes,
                                                      std::uint64_t configuredMaximumBytes) {
    const std::lock_guard lock(mutex_);
    // Whether a model that runs without cache is warm is part of the calculation, so it is read
    // under the same lock. An empty result means the values were refused.
    const auto limit = allocatorLimits_.configure(modelEnvelopeBytes, requestReservationBytes, transientAllowanceBytes,
                                                  configuredMaximumBytes, largeModelWarmLocked());
    if (!limit) throw EngineError(EngineError::Code::allocatorConfigurationInvalid);
    return *limit;
}

// MARK: unloading and retention

std::optional<std::string> TensorRuntimeEngine::unload(const std::string& modelID, const std::string& revision) {
    std::unique_lock lock(mutex_);
    const auto found = warmModels_.find(modelID);
    // Tested before the generation check, so a model that unloadAll is already removing gives an
    // empty result, not generationAlreadyActive.
    if (found == warmModels_.end() || found->second.unloadPending) return std::nullopt;
    if (found->second.revision != revision) throw EngineError(EngineError::Code::revisionMismatch);
    if (found->second.generationActive) throw EngineError(EngineError::Code::generationAlreadyActive);
    const std::vector<PLOVENFlashResidency> residencies = flashResidencies({&found->second});
    // Measurements and prepared inputs belong to the Flash executor, so unloading a container
    // model leaves them alone.
    if (found->second.flash) {
        measuringFlashAttachments_.cancelAll();
        preparedFlashAttachments_.clear();
    }
    warmModels_.erase(found);
    // The executor's wired memory goes back once nothing holds the executor any more.
    lock.unlock();
    for (const PLOVENFlashResidency& residency : residencies) residency.waitUntilFinished();
    lock.lock();
    // Reclaiming comes after the residency wait, when the executor's memory has been given back.
    allocatorLimits_.reclaimCache("modelUnloaded");
    return modelID;
}

std::vector<std::string> TensorRuntimeEngine::unloadAll() {
    measuringFlashAttachments_.cancelAll();
    preparedFlashAttachments_.clear();
    std::unique_lock lock(mutex_);
    std::vector<std::string> unloaded;
    std::vector<const WarmModel*> dropped;
    // Models already pending from an earlier call are included, so overlapping calls both wait for
    // them.
    for (const auto& [id, model] : warmModels_) dropped.push_back(&model);
    std::vector<PLOVENFlashResidency> residencies = flashResidencies(dropped);
    for (auto it = warmModels_.begin(); it != warmModels_.end();) {
        WarmModel& model = it->second;
        // A model is reported only by the call that first removes or marks it. Cancelled loads are
        // not reported.
        if (!model.unloadPending) unloaded.push_back(it->first);
        if (!model.generationActive) {
            it = warmModels_.erase(it);
            continue;
        }
        // A generating model still holds its memory: it stays until its generation has exited.
        model.generationCancelled = true;
        // From here lookups treat the model as not loaded and a new load of it waits, although its
        // entry is still in the table.
        model.unloadPending = true;
        if (model.flashCancellation) model.flashCancellation->cancel();
        if (model.activeGenerationRequestID) cancelledGenerationRequestIDs_.insert(*model.activeGenerationRequestID);
        ++it;
    }
    std::map<std::string, std::shared_ptr<LoadTask>> loads;
    // Emptying the table and setting cancelled happen under one lock hold, so a woken load caller
    // finds its task both unregistered and cancelled, and does not install the model.
    loads.swap(inFlightLoads_);
    for (const auto& [modelID, task] : loads) {
        task->cancelled = true;
        // Only the Flash path reads the stop token. A container load runs to its end, and the wait
        // below lasts that long.
        task->stop.request_stop();
    }
    lock.unlock();
    for (const auto& [modelID, task] : loads) {
        task->result.wait();
        try {
            // A cancelled load may still have produced a model, so its residency has to be waited
            // for too.
            const std::shared_ptr<WarmModel> produced = task->result.get();
            for (const auto& residency : flashResidencies({produced.get()})) residencies.push_back(residency);
        } catch (...) {
            // A failed load holds nothing; its own caller was told why.
            logIgnoredFailure(*logger(serviceLogSubsystem, "Engine"), "A load that failed holds no residency");
        }
    }
    // The tasks hold the produced models. Keeping them here would keep their executors alive, and
    // the residency wait below could not finish.
    loads.clear();
    for (const PLOVENFlashResidency& residency : residencies) residency.waitUntilFinished();
    lock.lock();
    // Generating models leave the table only when their generation exits, so this blocks until no
    // pending entry is left.
    generationExited_.wait(lock, [&] {
        for (const auto& [id, model] : warmModels_) {
            if (model.unloadPending) return false;
        }
        return true;
    });
    allocatorLimits_.reclaimCache("allModelsUnloaded");
    return unloaded;
}

std::vector<ModelIdentity> TensorRuntimeEngine::unloadEligibleIdleModels(LocalMemoryPressure pressure) {
    // Any pressure above normal drops the prepared inputs, even if no model is evicted afterwards.
    if (pressure != LocalMemoryPressure::normal) preparedFlashAttachments_.clear();
    std::unique_lock lock(mutex_);
    std::vector<WarmModelRetentionRecord> records;
    for (const auto& [id, model] : warmModels_) {
        if (model.unloadPending) continue;
        // Both the ID and the revision must match. If only one of them is set, nothing is
        // protected.
        const bool isProtectedFallback = protectedFallbackModelID_ && protectedFallbackRevision_ &&
                                         *protectedFallbackModelID_ == id && *protectedFallbackRevision_ == model.revision;
        records.push_back({id, model.revision, model.keepInMemory, isProtectedFallback, model.generationActive,
                           model.lastUsedOrdinal});
    }
    const auto candidates = WarmModelRetentionPolicy::unloadCandidates(records, pressure);
    // With nothing to evict, the call returns without reclaiming the cache.
    if (candidates.empty()) return {};
    std::vector<const WarmModel*> dropped;
    for (const auto& candidate : candidates) dropped.push_back(warmModelLocked(candidate.modelID));
    // The pointers in dropped refer to map entries, so they are used here and in the Flash test
    // before the loop below erases them.
    const std::vector<PLOVENFlashResidency> residencies = flashResidencies(dropped);
    if (std::any_of(dropped.begin(), dropped.end(), [](const WarmModel* model) { return model && model->flash; })) {
        measuringFlashAttachments_.cancelAll();
    }
    std::vector<ModelIdentity> evicted;
    for (const auto& candidate : candidates) {
        warmModels_.erase(candidate.modelID);
        evicted.push_back({candidate.modelID, candidate.revision});
    }
    lock.unlock();
    for (const PLOVENFlashResidency& residency : residencies) residency.waitUntilFinished();
    lock.lock();
    allocatorLimits_.reclaimCache("pressureEviction");
    return evicted;
}

void TensorRuntimeEngine::configureRetention(const std::string& modelID, const std::string& revision,
                                             bool keepInMemory) {
    const std::lock_guard lock(mutex_);
    WarmModel* model = warmModelLocked(modelID);
    if (!model || model->unloadPending) throw EngineError(EngineError::Code::modelNotLoaded);
    if (model->revision != revision) throw EngineError(EngineError::Code::revisionMismatch);
    // The flag lives in the warm entry and a fresh load starts with false, so it has to be set
    // again after a reload.
    model->keepInMemory = keepInMemory;
}

void TensorRuntimeEngine::setProtectedFallback(const std::optional<std::string>& modelID,
                                               const std::optional<std::string>& revision) {
    const std::lock_guard lock(mutex_);
    // The pair is stored without checking that the model is warm or approved, and it outlasts
    // unloading. Empty values remove the protection.
    protectedFallbackModelID_ = modelID;
    protectedFallbackRevision_ = revision;
}

// Takes no engine lock: the pointer never changes during the engine's life. An empty result means
// there is no message.
std::optional<std::string> TensorRuntimeEngine::flashLoadStatusMessage() const { return flashLoadStatus_->message(); }

void TensorRuntimeEngine::discardPreparedFlashInput(const UUID& requestID) {
    // Works on the prepared input slot alone, without mutex_ or the warm table.
    preparedFlashAttachments_.discardRequest(requestID);
}

}  // namespace ploven
