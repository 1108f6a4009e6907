// Construction and the staged load of the executor.

#include "PLOVENDORUravuza/Flash/PLOVENFlashExecutor.hpp"

#include "Libraries/Tensor/Allocator.hpp"
#include "Libraries/Tensor/Stream.hpp"
#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashLoadMemoryError.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashVocabulary.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace ploven {

namespace executorLoading {

// The 64-bit type matters because limits built from this, such as 24 * GiB = 25769803776, do not
// fit in 32 bits.
constexpr std::int64_t GiB = std::int64_t{1} << 30;
constexpr std::string_view loadingMessage = "Loading model…";
// The community checkpoint this build reviewed.
constexpr std::string_view communityRevision = "5d41402abc4b2a76b9719d911017c592e1c0a8f4";
// Compared as text with the output of SHA256::hex, so it must match that output character for
// character.
constexpr std::string_view communityConfigurationSHA256 =
    "9f2b6c1e8d7a4f3b2c5e6d8f0a1b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a0b";

// Binary mode keeps the bytes exactly as stored, which the configuration hash depends on. Failing
// to open or read throws with the path, while an empty file gives an empty string.
std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw std::system_error(errno, std::generic_category(), path.string());
    std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) throw std::system_error(errno, std::generic_category(), path.string());
    return bytes;
}

bool nonEmptyObject(const nlohmann::json* value) { return value && value->is_object() && !value->empty(); }

// The result points into object, so it is valid only while object lives unchanged. A missing key
// or a non-object gives null, which the other helpers accept.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool hasType(const nlohmann::json* object, std::string_view type) {
    const nlohmann::json* value = object ? member(*object, "type") : nullptr;
    return value && value->is_string() && value->get_ref<const std::string&>() == type;
}

}  // namespace executorLoading

// Each entry ties a repository and revision to the configuration hash, weight limit and context
// limit that construction and loading hold the checkpoint to.
std::vector<PLOVENFlashExecutor::Checkpoint> PLOVENFlashExecutor::acceptedCheckpoints() {
    std::vector<Checkpoint> checkpoints;
    // A build that pins no standard revision accepts no standard checkpoint.
    if (!PLOVENQwen4Policy::revision.empty()) {
        checkpoints.push_back({.repository = std::string(PLOVENQwen4Policy::repository),
                               .revision = std::string(PLOVENQwen4Policy::revision),
                               .configurationSHA256 = std::string(PLOVENQwen4Policy::configurationSHA256),
                               .standardQwen4 = true,
                               .residentLimit = 24 * executorLoading::GiB,
                               .contextLimit = std::int64_t{1} << 20,
                               .acceptance = {}});
    }
    // This entry is added unconditionally and has its own limits: 74 GiB of resident weights and a
    // context limit of 262144, against 24 GiB and 1048576 for the standard entry.
    checkpoints.push_back({.repository = std::string(communityRepository),
                           .revision = std::string(executorLoading::communityRevision),
                           .configurationSHA256 = std::string(executorLoading::communityConfigurationSHA256),
                           .standardQwen4 = false,
                           .residentLimit = 74 * executorLoading::GiB,
                           .contextLimit = std::int64_t{1} << 18,
                           .acceptance = {}});
    return checkpoints;
}

PLOVENFlashExecutor::PLOVENFlashExecutor(const std::filesystem::path& directory, const std::string& repository,
                                         const std::string& revision, std::shared_ptr<PLOVENFlashLoadStatus> loadStatus)
    : PLOVENFlashExecutor(directory, repository, revision, std::move(loadStatus), Options{}) {}

// Identity checks come first, then the swap baseline, the runtime and the tokenizer, so a wrong
// checkpoint is refused before a runtime exists. Resident layers are not loaded here but in
// load().
PLOVENFlashExecutor::PLOVENFlashExecutor(const std::filesystem::path& directory, const std::string& repository,
                                         const std::string& revision, std::shared_ptr<PLOVENFlashLoadStatus> loadStatus,
                                         Options options)
    : loadStatus_(std::move(loadStatus)),
      environment_(options.environment),
      residencyDevice_(std::move(options.residencyDevice)) {
    // Repository and revision must both match; a known repository at another revision is refused.
    const auto checkpoint = std::find_if(options.checkpoints.begin(), options.checkpoints.end(), [&](const Checkpoint& c) {
        return c.repository == repository && c.revision == revision;
    });
    if (checkpoint == options.checkpoints.end()) flashError::fail("unsupported_checkpoint");
    standardQwen4_ = checkpoint->standardQwen4;
    residentLimit_ = checkpoint->residentLimit;

    // The listed limits hold for one exact configuration, so a single changed byte in config.json
    // stops construction.
    if (SHA256::hex(executorLoading::readWholeFile(directory / "config.json")) != checkpoint->configurationSHA256) {
        flashError::fail("configuration_integrity");
    }
    // Read before the runtime is created, so that swap used by the load counts as growth over this
    // baseline. Without a reading growth cannot be measured, and construction fails.
    const std::optional<std::uint64_t> swap = PLOVENFlashStagedLoadGuard::swapUsedBytes(*environment_);
    if (!swap) throw PLOVENFlashLoadMemoryError(PLOVENFlashLoadMemoryError::SwapReadingUnavailable{});

    PLOVENFlashStagedLoadGuard guard{.initialSwapBytes = *swap,
                                     .remainingRetries = 2,
                                     .warningWaitUsed = 0,
                                     .stage = PLOVENFlashLoadStage::modelPreparation(),
                                     .status = loadStatus_};
    if (loadStatus_) loadStatus_->setMessage(std::string(executorLoading::loadingMessage));
    // Asks for zero extra bytes: this checks the state of the machine itself before the runtime is
    // built.
    guard.require(0, *environment_);

    native_ = std::make_unique<VoviduZuvozEvorRuntime42>(directory, standardQwen4_, checkpoint->acceptance);
    // The runtime reports its own context limit, which must equal the listed one exactly; a
    // smaller value is refused too.
    if (native_->contextLimit() != checkpoint->contextLimit) flashError::fail("context_configuration");
    contextLimit_ = native_->contextLimit();

    const std::string tokenizerText = executorLoading::readWholeFile(directory / "tokenizer.json");
    guard.stage = PLOVENFlashLoadStage::tokenizerPreparation();
    if (loadStatus_) loadStatus_->setMessage(std::string(executorLoading::loadingMessage));
    // Reserves 32 bytes per byte of tokenizer text before it is parsed, so a 10 MiB file asks for
    // 320 MiB. If the product overflows, the request becomes UINT64_MAX instead of wrapping to a
    // small number.
    guard.require(checkedMultiply<std::uint64_t>(32, tokenizerText.size()).value_or(UINT64_MAX), *environment_);
    // Keeps the guard as it stands after both checks, with the original swap baseline, as the
    // starting point for load().
    initialLoadGuard_ = guard;
    maximumDecodedTokenBytes_ = decodedTokenByteBound(tokenizerText);
}

// Weights are unloaded before the residency is released. The residency is null when load() never
// ran or failed.
PLOVENFlashExecutor::~PLOVENFlashExecutor() {
    if (native_) native_->unload();
    if (residency_) residency_->release();
}

// On success the residency stays held until destruction. On failure it is given up completely, so
// a later call acquires a new one.
void PLOVENFlashExecutor::load(const std::stop_token& cancellation) {
    if (!residency_) residency_ = PLOVENFlashResidency::acquire(residentLimit_, residencyDevice_);
    // A copy, so the cancellation token applies to this load alone and the shared environment
    // stays unchanged.
    PLOVENFlashHostEnvironment environment = *environment_;
    environment.cancellation = cancellation;
    try {
        runStagedLoad(*initialLoadGuard_, environment, cancellation);
    } catch (...) {
        if (residency_) {
            residency_->release();
            // Waits for the release to finish before dropping the object and rethrowing the
            // original error.
            residency_->waitUntilFinished();
            residency_.reset();
        }
        throw;
    }
}

// The guard is taken by value: retries or waiting time spent here do not alter initialLoadGuard_.
// Both callbacks below share this one copy.
void PLOVENFlashExecutor::runStagedLoad(PLOVENFlashStagedLoadGuard guard, const PLOVENFlashHostEnvironment& environment,
                                        const std::stop_token& cancellation) {
    // Moves the guard's stage and the visible message together, so that both name the same step.
    const auto publish = [&](const PLOVENFlashLoadStage& stage) {
        guard.stage = stage;
        if (loadStatus_) loadStatus_->setMessage(stage.message(false));
    };
    try {
        publish(PLOVENFlashLoadStage::globalWeights());
        // The runtime passes byte counts to the guard through the first callback and layer
        // progress through the second. Whatever the guard throws ends up in the catch block below.
        native_->loadResidentLayers([&](std::uint64_t bytes) { guard.require(bytes, environment); },
                                    [&](std::int64_t layer, std::int64_t total) {
                                        publish(PLOVENFlashLoadStage::startingLayer(layer, total));
                                    },
                                    {}, cancellation);
        publish(PLOVENFlashLoadStage::finalVerification());
        // Pending tensor work is finished before the weights are measured. A total exactly at the
        // limit passes; one byte more fails.
        tensor::synchronize();
        if (native_->residentWeightBytes() > static_cast<std::uint64_t>(residentLimit_)) {
            flashError::fail("resident_envelope");
        }
        // The request is ended and the cache cleared first, so the last zero-byte check sees the
        // memory that remains in use after loading.
        native_->endRequest();
        tensor::clearCache();
        guard.require(0, environment);
    } catch (...) {
        // Any failure, cancellation included, unloads the weights here; load() releases the
        // residency afterwards, the same order as in the destructor.
        native_->unload();
        throw;
    }
}

// Returns three times the byte length of the longest token text: a longest entry of 128 bytes
// gives 384. Malformed JSON throws from the parser.
std::int64_t PLOVENFlashExecutor::decodedTokenByteBound(std::string_view tokenizerText) {
    const nlohmann::json root = nlohmann::json::parse(tokenizerText);
    // These pointers refer into root, which must outlive them.
    const nlohmann::json* model = executorLoading::member(root, "model");
    const nlohmann::json* vocab = model ? executorLoading::member(*model, "vocab") : nullptr;
    const nlohmann::json* decoder = executorLoading::member(root, "decoder");
    // The null checks run before vocab is dereferenced below. Only a BPE model with a ByteLevel
    // decoder is accepted, as the bound is meant for that pairing.
    if (!root.is_object() || !executorLoading::nonEmptyObject(model) || !executorLoading::hasType(model, "BPE") || !executorLoading::nonEmptyObject(vocab) ||
        !executorLoading::nonEmptyObject(decoder) || !executorLoading::hasType(decoder, "ByteLevel")) {
        flashError::fail("tokenizer_configuration");
    }
    std::size_t longest = 0;
    // Sizes count UTF-8 bytes, not characters, so a key of one two-byte character counts as 2.
    for (const auto& [key, id] : vocab->items()) longest = std::max(longest, key.size());
    // Added tokens can be longer than any vocabulary key. The list is optional, and entries
    // without a string content are skipped.
    if (const nlohmann::json* added = executorLoading::member(root, "added_tokens"); added && added->is_array()) {
        for (const nlohmann::json& entry : *added) {
            const nlohmann::json* content = executorLoading::member(entry, "content");
            if (content && content->is_string()) longest = std::max(longest, content->get_ref<const std::string&>().size());
        }
    }
    const auto bound = checkedMultiply<std::int64_t>(3, static_cast<std::int64_t>(longest));
    // A longest length of zero, possible when the only key is empty, is refused like an
    // overflowing product.
    if (longest < 1 || !bound) flashError::fail("tokenizer_byte_bound");
    return *bound;
}

std::shared_ptr<const PLOVENFlashVocabulary> PLOVENFlashExecutor::vocabulary() const {
    // The lock covers copying the pointer. The caller then shares ownership, so its vocabulary
    // stays alive even if the member is replaced later.
    const std::lock_guard lock(vocabularyLock_);
    return vocabulary_;
}

}  // namespace ploven
