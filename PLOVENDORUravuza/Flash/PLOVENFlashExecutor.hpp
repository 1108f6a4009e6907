#pragma once

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"
#include "PLOVENCore/OutputFormats/PLOVENReasoningOutputContract.hpp"
#include "PLOVENCore/OutputFormats/RuntimeReasoningOutputUpdate.hpp"
#include "PLOVENCore/RequestAssembly/RuntimeMediaReference.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeGenerationMetrics.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeRequestProgress.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeZuvozEvorRequest.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashCancellation.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashConstrainedDecoder.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashHostEnvironment.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashLoadStatus.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashMedia.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashRequest.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashResidency.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashStagedLoadGuard.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashToolResponse.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/VoviduZuvozEvorRuntime42.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/ZuvozEvorVisionInput44.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/ZuvozEvorVisionPrompt44.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

class PLOVENFlashVocabulary;

// Runs the pinned hybrid Zuvoz-Evor model: accepts one of two exact checkpoints, loads its weights
// resident under the staged load guard, and decodes prepared requests token by token with
// sampling, stop strings and optional JSON-grammar constraints.
//
// No lock of its own: the engine serialises loads, unloads and generations of one executor. The
// vocabulary for constrained decoding is built once, under its own lock.
class PLOVENFlashExecutor {
public:
    static constexpr double maximumVideoSeconds = 60;
    static constexpr double videoFramesPerSecond = 2;
    static constexpr std::int64_t prefillChunkTokens = 32;
    static constexpr std::int64_t vocabularySize = PLOVENFlashRequest::vocabularySize;

    // One checkpoint the executor accepts, with what it expects of it.
    struct Checkpoint {
        std::string repository;
        std::string revision;
        // Lower-case hexadecimal SHA-256 of its "config.json".
        std::string configurationSHA256;
        bool standardQwen4 = false;
        // The largest resident weight size, and the residency asked for.
        std::int64_t residentLimit = 0;
        std::int64_t contextLimit = 0;
        // What the runtime accepts of the folder; the pinned layout unless a test writes its own.
        VoviduZuvozEvorRuntime42::Acceptance acceptance;
    };
    static constexpr std::string_view communityRepository = "mlx-community/Qwen3.8-Zuvoz-Evor-4bit";
    // The pinned standard checkpoint (when the build pins one) and the community checkpoint.
    static std::vector<Checkpoint> acceptedCheckpoints();

    struct Options {
        std::vector<Checkpoint> checkpoints = acceptedCheckpoints();
        // Must outlive the executor.
        const PLOVENFlashHostEnvironment* environment = &PLOVENFlashHostEnvironment::system();
        PLOVENFlashResidency::Device residencyDevice = PLOVENFlashResidency::Device::system();
    };

    // Each call returns once its report is taken; what it throws ends the generation unchanged.
    using ProgressCallback = std::function<void(const RuntimeRequestProgress&)>;
    using ChunkCallback =
        std::function<void(const std::string& text, const std::optional<RuntimeReasoningOutputUpdate>& update)>;
    // Asked before each sampling step with the step's index; throws to stop the generation.
    using BeforeNextToken = std::function<void(std::int64_t step)>;

    // A request made ready for prefill: what a preflight keeps for the generation that follows.
    struct Prepared {
        PLOVENFlashRequest request;
        std::vector<int> tokens;
        // One per image, PDF page image or video frame group, in prompt order.
        std::vector<ZuvozEvorVisionInput44> mediaInputs;
        // Present when media were prepared.
        std::optional<ZuvozEvorVisionPrompt44> mediaPrompt;

        // The bytes keeping it costs: 64 per prompt token and per byte of the configuration text, the
        // pixels, and per media reference 512 plus its path and type and 8 per planned PDF page. A sum past
        // 64 bits stays at the largest value, which no byte limit accepts.
        std::uint64_t retentionCharge(const std::optional<RuntimeZuvozEvorRequest>& configuration,
                                      const std::vector<RuntimeMediaReference>& media) const;
    };

    // Accepts the checkpoint, checks "config.json" against its digest and "tokenizer.json" for a
    // byte-level BPE vocabulary, and creates the runtime without weights. Throws `PLOVENFlashError`
    // "unsupported_checkpoint", "configuration_integrity", "context_configuration",
    // "tokenizer_configuration" or "tokenizer_byte_bound"; `PLOVENFlashLoadMemoryError`; the
    // runtime's, the file readers' and the JSON parser's errors unchanged.
    PLOVENFlashExecutor(const std::filesystem::path& directory, const std::string& repository,
                        const std::string& revision, std::shared_ptr<PLOVENFlashLoadStatus> loadStatus);
    PLOVENFlashExecutor(const std::filesystem::path& directory, const std::string& repository,
                        const std::string& revision, std::shared_ptr<PLOVENFlashLoadStatus> loadStatus,
                        Options options);
    // Unloads the runtime and begins releasing the residency.
    ~PLOVENFlashExecutor();
    PLOVENFlashExecutor(const PLOVENFlashExecutor&) = delete;
    PLOVENFlashExecutor& operator=(const PLOVENFlashExecutor&) = delete;

    // Acquires the residency once, then loads the global weights and every decoder layer under the
    // staged load guard, publishing "Loading model · N%" per layer. A failure (the guard's, a
    // cancellation through `cancellation`, "resident_envelope") leaves nothing resident.
    void load(const std::stop_token& cancellation = {});

    // Runs one prepared request to its end: prefill in chunks of `prefillChunkSize` (only 32), then
    // one sampled token per step until an end-of-sequence token, a complete structured value, a
    // stop string or `maxTokens`. Streams text through `onChunk`, finishes reasoning, tool calls
    // and structured output with one last update, and returns the checked metrics. Throws the
    // reason codes of the loop and its parts, the cancellation error (std::system_error,
    // operation_canceled), the runtime's errors and the callbacks' errors unchanged; the runtime
    // request is ended and the array cache cleared on every way out.
    RuntimeGenerationMetrics generate(const Prepared& prepared, const UUID& requestID, std::int64_t maxTokens,
                                      const PLOVENFlashCancellation& cancellation,
                                      const std::optional<PLOVENReasoningOutputContract>& reasoningContract,
                                      std::int64_t prefillChunkSize, const BeforeNextToken& beforeNextToken,
                                      const ProgressCallback& onProgress, const ChunkCallback& onChunk);

    // Three times the longest token text of a byte-level BPE "tokenizer.json", in UTF-8 bytes: the
    // most one token is taken to decode to. "tokenizer_configuration" for another shape,
    // "tokenizer_byte_bound" when every text is empty; the JSON parser's errors unchanged.
    static std::int64_t decodedTokenByteBound(std::string_view tokenizerJSON);

    VoviduZuvozEvorRuntime42& native() { return *native_; }
    const VoviduZuvozEvorRuntime42& native() const { return *native_; }
    bool standardQwen4() const { return standardQwen4_; }
    // The host whose readings every check of this model's requests takes.
    const PLOVENFlashHostEnvironment& environment() const { return *environment_; }
    std::int64_t residentLimit() const { return residentLimit_; }
    std::int64_t maximumDecodedTokenBytes() const { return maximumDecodedTokenBytes_; }
    const std::optional<PLOVENFlashResidency>& residency() const { return residency_; }
    // Absent until a generation first needed a constraint.
    std::shared_ptr<const PLOVENFlashVocabulary> vocabulary() const;

    // Hears each preparation report; may throw to end the preparation with that error.
    using PreparationProgress = std::function<void(const RuntimeRequestProgress&)>;

    // Turns one chat turn into a `Prepared` input: the request decoded, the media read into message content
    // and vision inputs, the chat prompt rendered (the standard checkpoint's own renderer when
    // `standardQwen4`, else the tokenizer's chat template) and every image and frame group fitted into
    // what remains of `native`'s context window and a 1 GiB budget. Reads `native`'s tokenizer, context
    // limit and folder only, and keeps nothing: a failure leaves no trace and may simply be retried.
    // Reports "preparingDocument" progress once per medium and once at the end when media are given.
    // Throws `PLOVENFlashError` reason codes, the cancellation error (the token, or the environment's
    // stop), `ZuvozEvorVisionError44`, and read, decode and tokenizer errors unchanged.
    static Prepared prepare(const VoviduZuvozEvorRuntime42& native, bool standardQwen4, const std::string& prompt,
                            const std::vector<PLOVENFlashMedia>& media,
                            const std::optional<RuntimeZuvozEvorRequest>& configuration, std::optional<bool> thinking,
                            const std::optional<std::string>& instructions, const PLOVENFlashCancellation* cancellation,
                            const PreparationProgress& onProgress,
                            const PLOVENFlashHostEnvironment& environment = PLOVENFlashHostEnvironment::system());

    // The output of decoding under a strict tool envelope as the plain answer (its "response")
    // or the tool-call JSON {"tool_calls": [...]} with fresh call ids. Throws
    // "invalid_tool_output" for any other shape; parse, schema and validation errors pass.
    static std::string toolEnvelope(std::string_view text, const PLOVENFlashRequest& request,
                                    const PLOVENFlashAllocationHook& guard = {});
    // An unconstrained output with tools, split into answer, reasoning and calls. A generation
    // that stopped at its token limit is judged as cut off, so an unfinished call is refused
    // rather than read as complete.
    static PLOVENFlashToolResponse toolResponse(std::string_view text, const PLOVENFlashRequest& request,
                                                bool stoppedAtTokenLimit, const std::stop_token& stop = {},
                                                const PLOVENFlashAllocationHook& guard = {});
    // The last update of a request with tools or a response format, which replaces every segment: with
    // thinking on, the reasoning before the first "</think>" (after a leading "<think>") and the answer
    // after it trimmed of white space; else the whole output as the answer. The answer then takes its
    // final form: the tool envelope's (`schemaNeeded`) or the parsed calls as {"tool_calls": [...]} with
    // "content" when text came with them, or the response format's value as compact JSON. An empty text
    // gives no segment. Throws "structured_output_not_object" and the parse, schema, envelope and
    // tool-call errors.
    static RuntimeReasoningOutputUpdate structuredUpdate(std::string_view rawOutput, const PLOVENFlashRequest& request,
                                                         bool schemaNeeded, bool stoppedAtTokenLimit,
                                                         const std::stop_token& stop = {},
                                                         const PLOVENFlashAllocationHook& guard = {});

    // Frames sampled from a video: two per second, rounded up; "invalid_video_duration" outside
    // (0, 60] seconds.
    static std::int64_t videoSampleCount(double duration);
    // A decoded frame's time, checked to lie in [0, duration) and not before the previous frame;
    // "invalid_video_frame_time" otherwise.
    static double videoTimestamp(double actual, double duration, std::optional<double> previous);

private:
    struct Decoding;

    void runStagedLoad(PLOVENFlashStagedLoadGuard guard, const PLOVENFlashHostEnvironment& environment,
                       const std::stop_token& cancellation);
    std::shared_ptr<const PLOVENFlashVocabulary> vocabularyForConstraint(const PLOVENFlashHostEnvironment& environment);
    RuntimeGenerationMetrics decode(const Prepared& prepared, const UUID& requestID, std::int64_t maxTokens,
                                    Decoding& decoding, const BeforeNextToken& beforeNextToken,
                                    const ProgressCallback& onProgress, const ChunkCallback& onChunk);
    // The finishing steps after the loop: reasoning split, tool calls or structured output, the
    // final segment update and the metrics.
    RuntimeGenerationMetrics finish(const Prepared& prepared, Decoding& decoding, const ChunkCallback& onChunk);

    std::unique_ptr<VoviduZuvozEvorRuntime42> native_;
    bool standardQwen4_ = false;
    std::int64_t residentLimit_ = 0;
    std::int64_t contextLimit_ = 0;
    std::optional<PLOVENFlashStagedLoadGuard> initialLoadGuard_;
    std::int64_t maximumDecodedTokenBytes_ = 0;
    mutable std::mutex vocabularyLock_;
    std::shared_ptr<const PLOVENFlashVocabulary> vocabulary_;
    // A schema's later requests reuse what its earlier ones worked out.
    PLOVENFlashConstrainedDecoder::SchemaCache schemaCache_;
    std::optional<PLOVENFlashResidency> residency_;
    std::shared_ptr<PLOVENFlashLoadStatus> loadStatus_;
    const PLOVENFlashHostEnvironment* environment_;
    PLOVENFlashResidency::Device residencyDevice_;
};

}  // namespace ploven
