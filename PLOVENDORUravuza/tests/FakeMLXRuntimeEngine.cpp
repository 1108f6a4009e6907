/*
 * Acts as a model host without any model: a map of warm entries stands for the loaded models, and
 * a script decides pauses, failures and the number of chunks. A load adds an entry, a generation
 * claims it by request ID and releases it at the end, and a cancellation sets a flag that the
 * generation checks before each chunk. One mutex guards this state, but the scripted pauses and
 * the generation's callbacks run without it, so other calls can come in meanwhile. What the
 * service asked for is kept in a record that tests read as a copy.
 */
#include "PLOVENDORUravuza/tests/FakeMLXRuntimeEngine.hpp"

#include <cstdlib>
#include <sstream>
#include <thread>

namespace ploven::serviceTest {

namespace {

// The fallback applies only when the variable is unset. Text that does not start with a number
// gives 0, and "12x" gives 12.
std::int64_t environmentNumber(const char* name, std::int64_t fallback) {
    const char* text = std::getenv(name);
    return text ? std::strtoll(text, nullptr, 10) : fallback;
}

}  // namespace

// Fields not read here, such as the scripted errors, keep their defaults.
FakeEngineScript FakeEngineScript::fromEnvironment() {
    FakeEngineScript script;
    script.loadDuration = std::chrono::milliseconds(environmentNumber("PLOVEN_FAKE_ENGINE_LOAD_MS", 0));
    script.tokenCount = environmentNumber("PLOVEN_FAKE_ENGINE_TOKENS", 3);
    script.tokenInterval = std::chrono::milliseconds(environmentNumber("PLOVEN_FAKE_ENGINE_TOKEN_MS", 0));
    return script;
}

FakeMLXRuntimeEngine::FakeMLXRuntimeEngine(const RuntimeModelRegistry* registry, FakeEngineScript script)
    : script_(std::move(script)) {
    // Without a registry no revision is approved, so every load is refused as
    // unsupportedModelIdentity.
    if (!registry) return;
    for (const auto& [id, model] : registry->modelsByID()) {
        // A model without a revision gets no approval and cannot be loaded, though its context
        // size is still noted.
        if (model.revision) approvedRevisions_[id] = *model.revision;
        contextTokens_[id] = model.contextWindowTokens;
    }
}

// The same fixed figures for every model, so that tests can work out the expected memory from
// them.
LocalRequestMemoryProfile FakeMLXRuntimeEngine::memoryProfile() {
    LocalRequestMemoryProfile profile;
    profile.attentionLayerCount = 2;
    profile.keyValueHeadCount = 2;
    profile.keyHeadDimension = 8;
    profile.valueHeadDimension = 8;
    profile.bytesPerElementUpperBound = 4;
    profile.allocationStepTokens = 256;
    profile.evidenceID = "FAKE-ENGINE";
    profile.calculationMethod = "fixed";
    return profile;
}

// Any run of whitespace separates words: "say three words" gives 3 and an empty prompt 0.
std::int64_t FakeMLXRuntimeEngine::promptTokens(const std::string& prompt) {
    std::istringstream words(prompt);
    std::int64_t count = 0;
    for (std::string word; words >> word;) ++count;
    return count;
}

// Finds the warm entry a request means, or throws. The caller must hold the mutex, and the
// iterator is good only while the entry stays in the map.
std::map<std::string, FakeMLXRuntimeEngine::Warm>::iterator FakeMLXRuntimeEngine::resolve(
    const std::optional<std::string>& modelID, const std::optional<std::string>& revision) {
    if (modelID) {
        const auto found = warm_.find(*modelID);
        if (found == warm_.end()) throw EngineError(EngineError::Code::modelNotLoaded);
        // The revision is optional beside a model ID, but must match when given.
        if (revision && *revision != found->second.revision) throw EngineError(EngineError::Code::revisionMismatch);
        return found;
    }
    // Without a model ID the choice must be unambiguous: one warm model and no revision. A
    // revision alone is refused even when nothing is loaded, as this check comes before the one
    // for an empty map.
    if (revision || warm_.size() > 1) throw EngineError(EngineError::Code::modelIdentityRequired);
    if (warm_.empty()) throw EngineError(EngineError::Code::modelNotLoaded);
    return warm_.begin();
}

std::optional<ModelIdentity> FakeMLXRuntimeEngine::loadedIdentity() const {
    const std::lock_guard lock(mutex_);
    // Gives nothing for several warm models as well as for none, since no single one could be
    // named.
    if (warm_.size() != 1) return std::nullopt;
    return ModelIdentity{warm_.begin()->first, warm_.begin()->second.revision};
}

std::optional<ModelIdentity> FakeMLXRuntimeEngine::loadedIdentity(const std::optional<std::string>& modelID,
                                                                  const std::optional<std::string>& revision) const {
    const std::lock_guard lock(mutex_);
    try {
        // The cast is needed because resolve returns an iterator that allows changes; it is only
        // read here. Its errors become an empty result.
        const auto found = const_cast<FakeMLXRuntimeEngine*>(this)->resolve(modelID, revision);
        return ModelIdentity{found->first, found->second.revision};
    } catch (const EngineError&) {
        return std::nullopt;
    }
}

// Checks and counts under the lock, pauses without it, then locks again to add the entry. Until
// then the model counts as not loaded.
void FakeMLXRuntimeEngine::load(const std::string& modelID, const std::string& revision) {
    std::chrono::milliseconds duration;
    {
        const std::lock_guard lock(mutex_);
        const auto approved = approvedRevisions_.find(modelID);
        if (approved == approvedRevisions_.end() || approved->second != revision) {
            throw EngineError(EngineError::Code::unsupportedModelIdentity);
        }
        // Loading a warm model again succeeds at once, without a pause and without raising the
        // load count.
        if (const auto found = warm_.find(modelID); found != warm_.end()) {
            if (found->second.revision != revision) throw EngineError(EngineError::Code::revisionMismatch);
            return;
        }
        // Counted before the scripted failures, so failed loads are in the record too.
        ++record_.loads;
        if (script_.loadError) throw EngineError(*script_.loadError);
        // Runs with the mutex held, so it must not call back into this engine. If it returns
        // without throwing, the load goes on.
        if (script_.loadFailure) script_.loadFailure();
        duration = script_.loadDuration;
    }
    std::this_thread::sleep_for(duration);
    const std::lock_guard lock(mutex_);
    // A new entry starts with no generation and is not kept in memory.
    warm_[modelID] = Warm{.revision = revision};
}

// A model that is not warm gives an empty result, not an error; a wrong revision or a running
// generation throws and leaves the entry in place.
std::optional<std::string> FakeMLXRuntimeEngine::unload(const std::string& modelID, const std::string& revision) {
    const std::lock_guard lock(mutex_);
    const auto found = warm_.find(modelID);
    if (found == warm_.end()) return std::nullopt;
    if (found->second.revision != revision) throw EngineError(EngineError::Code::revisionMismatch);
    if (found->second.generatingRequestID) throw EngineError(EngineError::Code::generationAlreadyActive);
    warm_.erase(found);
    return modelID;
}

std::vector<std::string> FakeMLXRuntimeEngine::unloadAll() {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> unloaded;
    for (const auto& [id, warm] : warm_) unloaded.push_back(id);
    // Unlike unload, this also removes models that are generating. Their generation finds its
    // entry gone and ends as cancelled.
    warm_.clear();
    changed_.notify_all();
    return unloaded;
}

std::vector<ModelIdentity> FakeMLXRuntimeEngine::unloadEligibleIdleModels(LocalMemoryPressure pressure) {
    const std::lock_guard lock(mutex_);
    // Recorded before the level is looked at, so tests also see the calls that unload nothing.
    record_.pressures.push_back(pressure);
    std::vector<ModelIdentity> unloaded;
    if (pressure != LocalMemoryPressure::critical && pressure != LocalMemoryPressure::high) return unloaded;
    for (auto it = warm_.begin(); it != warm_.end();) {
        if (!it->second.keepInMemory && !it->second.generatingRequestID) {
            unloaded.push_back({it->first, it->second.revision});
            // erase returns the next entry, so the iterator is advanced by hand only when an entry
            // stays.
            it = warm_.erase(it);
        } else {
            ++it;
        }
    }
    return unloaded;
}

std::uint64_t FakeMLXRuntimeEngine::configureAllocator(std::uint64_t modelEnvelopeBytes,
                                                       std::uint64_t requestReservationBytes,
                                                       std::uint64_t transientAllowanceBytes,
                                                       std::uint64_t configuredMaximumBytes) {
    const std::lock_guard lock(mutex_);
    // Stored before the check, so a refused call can be inspected as well. A maximum of zero is
    // refused; any other is returned unchanged as the limit.
    record_.lastAllocator = {modelEnvelopeBytes, requestReservationBytes, transientAllowanceBytes,
                             configuredMaximumBytes};
    if (configuredMaximumBytes == 0) throw EngineError(EngineError::Code::allocatorConfigurationInvalid);
    return configuredMaximumBytes;
}

PreflightMeasurement FakeMLXRuntimeEngine::measurePreflight(const PreflightMeasurementRequest& request) {
    const std::lock_guard lock(mutex_);
    // Resolved before the scripted error, so an unknown model reports its own error first.
    const auto found = resolve(request.modelID, request.revision);
    if (script_.measureError) throw EngineError(*script_.measureError);
    return PreflightMeasurement{found->first, found->second.revision, promptTokens(request.prompt),
                                contextTokens_[found->first], memoryProfile()};
}

// Claims the model, sends the chunks, and releases the claim on both the normal and the throwing
// way out.
RuntimeGenerationMetrics FakeMLXRuntimeEngine::generate(const GenerationRequest& request,
                                                        const ProgressCallback& onProgress,
                                                        const ChunkCallback& onChunk) {
    FakeEngineScript script;
    {
        const std::lock_guard lock(mutex_);
        const auto found = resolve(request.modelID, request.revision);
        // One generation per model; different models may generate at the same time.
        if (found->second.generatingRequestID) throw EngineError(EngineError::Code::generationAlreadyActive);
        found->second.generatingRequestID = request.requestID;
        // Clears what a cancellation of an earlier generation left behind, which would stop this
        // one before its first chunk.
        found->second.cancelled = false;
        // Works on a copy, so setScript affects later generations and the loop can read the script
        // without the lock.
        script = script_;
        // Wakes waitForGeneration, now that the request ID is in place.
        changed_.notify_all();
    }
    const auto finish = [&] {
        const std::lock_guard lock(mutex_);
        // Looked up again instead of keeping the iterator from above, which unloadAll may have
        // made invalid.
        if (const auto found = warm_.find(request.modelID); found != warm_.end()) {
            found->second.generatingRequestID.reset();
        }
    };
    const auto cancelled = [&] {
        const std::lock_guard lock(mutex_);
        const auto found = warm_.find(request.modelID);
        return found == warm_.end() || found->second.cancelled;
    };
    try {
        if (script.generateError) throw EngineError(*script.generateError);
        if (script.reportsProgress && onProgress) {
            onProgress(RuntimeRequestProgress{RuntimeRequestProgressStage::readingInput, 1, 1, 0.01});
        }
        // With 3 scripted tokens and a maximum of 2, two chunks are sent and the stop reason is
        // length; with a maximum of 3 or more, all three are sent and it is stop.
        const std::int64_t count = std::min(script.tokenCount, request.maxTokens);
        for (std::int64_t index = 0; index < count; ++index) {
            if (script.tokenInterval.count() > 0) std::this_thread::sleep_for(script.tokenInterval);
            // Checked after the pause and before the chunk, so a cancellation during the pause
            // holds back the chunk that was due.
            if (cancelled()) throw TaskCancellationError();
            // Called without the mutex, so the callback may itself cancel the generation.
            onChunk("t" + std::to_string(index), std::nullopt);
        }
        RuntimeGenerationMetrics metrics{promptTokens(request.prompt), count, 0.01, 0.02,
                                         count < script.tokenCount ? RuntimeGenerationStopReason::length
                                                                   : RuntimeGenerationStopReason::stop};
        if (script.adjustMetrics) script.adjustMetrics(metrics);
        finish();
        return metrics;
    } catch (...) {
        // Releases the claim before passing the error on; otherwise the model would refuse every
        // later generation and unload.
        finish();
        throw;
    }
}

// Only sets the flag; the generation ends at its next check. Once the last chunk is sent the flag
// has no effect, and the metrics are returned as usual. False means no model is generating for
// this request.
bool FakeMLXRuntimeEngine::cancelGeneration(const UUID& requestID) {
    const std::lock_guard lock(mutex_);
    for (auto& [id, warm] : warm_) {
        if (warm.generatingRequestID == requestID) {
            warm.cancelled = true;
            return true;
        }
    }
    return false;
}

void FakeMLXRuntimeEngine::configureRetention(const std::string& modelID, const std::string& revision,
                                              bool keepInMemory) {
    const std::lock_guard lock(mutex_);
    // Throws if the model is not warm. The setting is part of the warm entry, so it is lost when
    // the model is unloaded.
    resolve(modelID, revision)->second.keepInMemory = keepInMemory;
}

void FakeMLXRuntimeEngine::setProtectedFallback(const std::optional<std::string>& modelID,
                                                const std::optional<std::string>& revision) {
    const std::lock_guard lock(mutex_);
    // Cleared first, so a call lacking either value removes the fallback instead of keeping the
    // old one.
    record_.protectedFallback.reset();
    if (modelID && revision) record_.protectedFallback = ModelIdentity{*modelID, *revision};
}

std::optional<std::string> FakeMLXRuntimeEngine::flashLoadStatusMessage() const {
    const std::lock_guard lock(mutex_);
    return flashLoadStatus_;
}

void FakeMLXRuntimeEngine::discardPreparedFlashInput(const UUID& requestID) {
    const std::lock_guard lock(mutex_);
    record_.discardedInputs.push_back(requestID);
}

FakeMLXRuntimeEngine::Record FakeMLXRuntimeEngine::record() const {
    const std::lock_guard lock(mutex_);
    return record_;
}

// A generation already running keeps the copy it took at its start.
void FakeMLXRuntimeEngine::setScript(FakeEngineScript script) {
    const std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

void FakeMLXRuntimeEngine::setFlashLoadStatus(std::optional<std::string> message) {
    const std::lock_guard lock(mutex_);
    flashLoadStatus_ = std::move(message);
}

void FakeMLXRuntimeEngine::waitForGeneration(const UUID& requestID) {
    std::unique_lock lock(mutex_);
    // Returns at once if the request is already generating. A generation that ended before this
    // call is not seen, so the script must make it last long enough to be caught.
    changed_.wait(lock, [&] {
        for (const auto& [id, warm] : warm_) {
            if (warm.generatingRequestID == requestID) return true;
        }
        return false;
    });
}

}  // namespace ploven::serviceTest
