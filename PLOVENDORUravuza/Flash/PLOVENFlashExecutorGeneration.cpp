// The prefill and decoding loop of the executor, and the finishing of its output.

#include "PLOVENDORUravuza/Flash/PLOVENFlashExecutor.hpp"

#include "Libraries/Tensor/Allocator.hpp"
#include "Libraries/Tensor/Stream.hpp"
#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONSchema.hpp"
#include "PLOVENCore/OutputFormats/PLOVENRuntimeReasoningProjector.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashConstrainedDecoder.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashResourceGuard.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashSampler.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashSegmentDecoder.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashStopFilter.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashVocabulary.hpp"

#include <array>
#include <span>
#include <system_error>

namespace ploven {

namespace executorGeneration {

// Bounds the memory asked for up front: a request for more tokens than this reserves no more than
// one for 512.
constexpr std::int64_t reservationCapTokens = 512;
constexpr std::uint64_t reservationBytesPerOutputByte = 8;
constexpr std::string_view thinkingStart = "<think>";
constexpr std::string_view thinkingEnd = "</think>";

[[noreturn]] void failCancelled() { throw std::system_error(std::make_error_code(std::errc::operation_canceled)); }

// Used when the caller of `generate` passes no contract. It names no delimiters and selects the
// thinking adapter.
PLOVENReasoningOutputContract defaultReasoningContract() {
    return {.version = 1,
            .format = PLOVENReasoningOutputFormat::structuredChannels,
            .openingDelimiter = std::nullopt,
            .closingDelimiter = std::nullopt,
            .runtimeAdapter = PLOVENReasoningRuntimeAdapter::qwenFlashThinking};
}

// The result is a view into `text`, so the text must outlive it. Text that is all blank gives an
// empty view; otherwise the second search can't fail, because the first has found a character. In
// " \n hi " the first is 3 and the last 4, so 2 characters remain.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blank = " \t\n\r\v\f";
    const std::size_t first = text.find_first_not_of(blank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

// A value the grammar accepts is complete only when nothing but white space can follow it: a root
// integer "1" may still become "123", and then only an end-of-sequence token ends it.
bool grammarComplete(const PLOVENFlashConstrainedDecoder& decoder, const std::stop_token& stop) {
    // While the decoder is still in its thinking part, no state counts as a finished value.
    if (decoder.thinking() || !PLOVENFlashJSONGrammar::accepting(decoder.state())) return false;
    // Tries each byte as the next one and gives up at the first that the grammar takes. The four
    // skipped bytes are JSON's own white space, which may trail a finished value without changing
    // it.
    for (int byte = 0; byte < 256; ++byte) {
        if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r') continue;
        if (decoder.grammar().advance(decoder.state(), static_cast<std::uint8_t>(byte), stop)) return false;
    }
    return true;
}

// The step's scores as floats: read in place when the row is already dense float32, as the runtime gives
// it, so that no 1 MiB copy is made per token.
std::span<const float> scoreRow(const tensor::Array& logits, std::vector<float>& converted) {
    logits.eval();
    // Only the last axis is tested for being dense, which is enough because `decode` has already
    // required the shape {1, vocabularySize}.
    if (logits.dtype() == tensor::Dtype::float32 && logits.strides().back() == 1) {
        return {logits.data<float>(), static_cast<std::size_t>(logits.size())};
    }
    converted = logits.toVector<float>();
    return converted;
}

}  // namespace executorGeneration

// The working state of one generation call.
struct PLOVENFlashExecutor::Decoding {
    // The host as the executor sees it, watching the request's cancellation.
    PLOVENFlashHostEnvironment environment;
    // The executor's own environment, kept beside the copy above because that copy has its
    // cancellation replaced by the request's. Without this pointer a stop asked for through the
    // host would go unseen.
    const PLOVENFlashHostEnvironment* callerEnvironment = nullptr;
    const PLOVENFlashCancellation* cancellation = nullptr;
    std::optional<PLOVENFlashConstrainedDecoder> constrained;
    std::optional<PLOVENFlashSampler> sampler;
    PLOVENFlashSegmentDecoder segments;
    std::optional<PLOVENFlashStopFilter> stops;
    std::optional<PLOVENRuntimeReasoningProjector> projector;
    // Set when the request needs a schema-constrained decode; `structured` is wider and also
    // covers active tools without a schema.
    bool schemaNeeded = false;
    bool structured = false;
    // The text that has passed the stop filter, exactly as streamed, from which a structured
    // request's last update is built.
    std::string rawOutput;
    // Sampled tokens without the end-of-sequence token, so its size is also the reported token
    // count.
    std::vector<int> generated;
    double start = 0;
    double decodeStart = 0;
    // Stays `length` unless the loop meets an end-of-sequence token, a complete value or a stop
    // string.
    RuntimeGenerationStopReason stopReason = RuntimeGenerationStopReason::length;

    // The request's cancellation, the caller's, then thermal state, host memory and worker limit.
    void check() const {
        if (cancellation->cancelled()) executorGeneration::failCancelled();
        callerEnvironment->checkCancellation();
        // Asks for no further bytes, so this only tests the state of the host.
        PLOVENFlashResourceGuard::require(0, environment);
    }
    double elapsedSince(double origin) const { return environment.uptime() - origin; }
};

std::shared_ptr<const PLOVENFlashVocabulary> PLOVENFlashExecutor::vocabularyForConstraint(
    const PLOVENFlashHostEnvironment& environment) {
    // Held through the build, so a second caller waits and then gets the same vocabulary. A build
    // that throws leaves the pointer empty, and the next request tries again.
    const std::lock_guard lock(vocabularyLock_);
    if (!vocabulary_) {
        vocabulary_ = std::make_shared<const PLOVENFlashVocabulary>(
            native_->tokenizer(), vocabularySize, PLOVENFlashVocabularyModel::byteLevel, native_->eosTokenIDs(),
            environment);
    }
    return vocabulary_;
}

// Checks every limit and builds the whole working state before the runtime request begins, so a
// refusal up to that point has nothing to undo. From there `decode` does the work, and the
// clean-up runs whether it returns or throws.
RuntimeGenerationMetrics PLOVENFlashExecutor::generate(const Prepared& prepared, const UUID& requestID,
                                                       std::int64_t maxTokens,
                                                       const PLOVENFlashCancellation& cancellation,
                                                       const std::optional<PLOVENReasoningOutputContract>& reasoningContract,
                                                       std::int64_t prefillChunkSize,
                                                       const BeforeNextToken& beforeNextToken,
                                                       const ProgressCallback& onProgress, const ChunkCallback& onChunk) {
    if (maxTokens < 1) flashError::fail("context_exceeded");
    // Subtracting keeps the prompt size and `maxTokens` from being added, which could overflow.
    // With a context limit of 4096 and `maxTokens` 1000, a prompt of 3096 tokens still fits and
    // one of 3097 does not.
    if (contextLimit_ - maxTokens < static_cast<std::int64_t>(prepared.tokens.size())) flashError::fail("context_exceeded");
    // The loop in `decode` steps by the constant, not by this argument, so any other size has to
    // be refused here.
    if (prefillChunkSize != prefillChunkTokens) flashError::fail("unqualified_prefill_chunk");
    const auto byteLimit = checkedMultiply(maxTokens, maximumDecodedTokenBytes_);
    if (!byteLimit) flashError::fail("output_bytes_overflow");
    // With a bound of 384 bytes per token, `maxTokens` 100 gives 38400 bytes and a reservation of
    // 307200; from 512 tokens on it stays at 196608 * 8 = 1572864. The uncapped `byteLimit` still
    // serves as the budget of the segment decoder.
    const auto reservationBase =
        static_cast<std::uint64_t>(std::min(executorGeneration::reservationCapTokens * maximumDecodedTokenBytes_, *byteLimit));
    const auto reservation = checkedMultiply(reservationBase, executorGeneration::reservationBytesPerOutputByte);
    if (!reservation) flashError::fail("output_bytes_overflow");

    Decoding decoding;
    decoding.environment = *environment_;
    // Changes only this call's copy, so the request's stop token never reaches the executor's
    // shared environment.
    decoding.environment.cancellation = cancellation.stopToken();
    decoding.callerEnvironment = environment_;
    decoding.cancellation = &cancellation;
    PLOVENFlashResourceGuard::require(*reservation, decoding.environment);

    const PLOVENFlashRequest& request = prepared.request;
    const PLOVENFlashAllocationHook guard = PLOVENFlashResourceGuard::hook(decoding.environment);
    decoding.schemaNeeded = PLOVENFlashConstrainedDecoder::schema(request, guard).needed;
    // A request without a schema doesn't pay for building the vocabulary, but uses one that an
    // earlier request left behind. The `this->` is needed, since the local variable of the same
    // name already hides the method here.
    std::shared_ptr<const PLOVENFlashVocabulary> vocabulary =
        decoding.schemaNeeded ? vocabularyForConstraint(decoding.environment) : this->vocabulary();
    if (vocabulary) {
        decoding.constrained = PLOVENFlashConstrainedDecoder::make(request, vocabulary, decoding.environment, &schemaCache_);
    }
    decoding.sampler.emplace(request);
    decoding.segments.byteBudget = *byteLimit;
    decoding.stops.emplace(request.generation ? request.generation->stop : std::vector<std::string>{});
    const bool thinkingEnabled = request.generation && request.generation->enableThinking;
    decoding.projector =
        PLOVENRuntimeReasoningProjector::make(reasoningContract.value_or(executorGeneration::defaultReasoningContract()), thinkingEnabled);
    decoding.structured = decoding.schemaNeeded || !request.activeTools().empty();

    decoding.start = decoding.environment.uptime();
    // Stands outside the `try`, so `endRequest` is called only for a request whose begin returned.
    // Anything added after this line that may throw belongs inside the `try`.
    native_->beginRequest(requestID);
    const auto cleanUp = [&] {
        tensor::synchronize();
        native_->endRequest(requestID);
        tensor::synchronize();
        tensor::clearCache();
    };
    try {
        // The metrics are worked out inside this call, so the clean-up below is not counted in
        // their times.
        const RuntimeGenerationMetrics metrics =
            decode(prepared, requestID, maxTokens, decoding, beforeNextToken, onProgress, onChunk);
        cleanUp();
        return metrics;
    } catch (...) {
        cleanUp();
        throw;
    }
}

// Binds media, feeds the prompt in chunks, then repeats: sample from the latest scores, update the
// decoders, stream what is certain, and run the model on the new token. `check` is also handed to
// the runtime calls, so a cancellation can surface from inside them as an exception.
RuntimeGenerationMetrics PLOVENFlashExecutor::decode(const Prepared& prepared, const UUID& requestID,
                                                     std::int64_t maxTokens, Decoding& decoding,
                                                     const BeforeNextToken& beforeNextToken,
                                                     const ProgressCallback& onProgress, const ChunkCallback& onChunk) {
    const auto check = [&decoding] { decoding.check(); };
    const std::stop_token stop = decoding.environment.cancellation;
    // Each stage opens with a report of no time elapsed.
    const auto report = [&](RuntimeRequestProgressStage stage, std::int64_t done, std::int64_t total,
                            std::optional<double> origin) {
        if (onProgress) onProgress({stage, done, total, origin ? decoding.elapsedSince(*origin) : 0});
    };

    if (prepared.mediaPrompt) {
        const double mediaStart = decoding.environment.uptime();
        VoviduZuvozEvorRuntime42::MediaProgress progress;
        if (onProgress) {
            progress = [&](std::int64_t done, std::int64_t total) {
                report(RuntimeRequestProgressStage::analyzingImages, done, total, mediaStart);
            };
        }
        native_->bindMedia44(requestID, *prepared.mediaPrompt, prepared.mediaInputs,
                             PLOVENFlashResourceGuard::hook(decoding.environment), check, progress, stop);
    }

    const double prefillStart = decoding.environment.uptime();
    const auto promptCount = static_cast<std::int64_t>(prepared.tokens.size());
    report(RuntimeRequestProgressStage::readingInput, 0, promptCount, std::nullopt);
    // Stays empty for an empty prompt, which the shape check at the first step then turns into
    // "logits_shape".
    std::optional<tensor::Array> logits;
    for (std::int64_t begin = 0; begin < promptCount; begin += prefillChunkTokens) {
        check();
        const std::int64_t end = std::min(begin + prefillChunkTokens, promptCount);
        const std::vector<int> chunk(prepared.tokens.begin() + begin, prepared.tokens.begin() + end);
        // Only the last chunk needs scores, for the first sampled token. A prompt of 70 tokens
        // goes as 32 and 32 through `prefill` and 6 through `forward`; one of 64 sends its second
        // 32 through `forward`, as 32 + 32 is not below 64.
        if (begin + prefillChunkTokens < promptCount) {
            native_->prefill(chunk, requestID, check, stop);
        } else {
            logits = native_->forward(chunk, requestID, check, stop);
        }
        report(RuntimeRequestProgressStage::readingInput, end, promptCount, prefillStart);
    }

    decoding.decodeStart = decoding.environment.uptime();
    report(RuntimeRequestProgressStage::generating, 0, maxTokens, std::nullopt);
    const tokenizers::Tokenizer& tokenizer = native_->tokenizer();
    const PLOVENFlashSegmentDecoder::Decode decodeText = [&tokenizer](const std::vector<int>& ids) {
        return tokenizer.decodeBytes(ids, false);
    };
    bool ended = false;
    for (std::int64_t step = 0; step < maxTokens && !ended; ++step) {
        if (beforeNextToken) beforeNextToken(step);
        check();
        if (!logits || logits->shape() != tensor::Shape{1, vocabularySize}) flashError::fail("logits_shape");
        // Declared in the step, ahead of `scores`, because the span may point into it.
        std::vector<float> converted;
        const std::span<const float> scores = executorGeneration::scoreRow(*logits, converted);
        // Held for the step: the decoder's caches may replace the list it answered.
        const PLOVENFlashConstrainedDecoder::TokenList allowed =
            decoding.constrained ? decoding.constrained->allowedTokenIDs() : nullptr;
        const std::int32_t token = decoding.sampler->select(
            scores, allowed ? std::optional<std::span<const std::int32_t>>(*allowed) : std::nullopt);
        // Must come before the token is observed or stored, so that no later part sees an id
        // outside the vocabulary.
        if (token < 0 || token >= vocabularySize) flashError::fail("invalid_output_token");
        // The constrained decoder also sees the end-of-sequence token, unlike the sampler and
        // `generated` below.
        if (decoding.constrained) decoding.constrained->observe(token);

        const bool endOfSequence = native_->eosTokenIDs().contains(token);
        if (!endOfSequence) {
            decoding.generated.push_back(token);
            decoding.sampler->observe(token);
        }
        const bool complete = decoding.constrained && executorGeneration::grammarComplete(*decoding.constrained, stop);
        // A stop string can't be counted here, as it shows only once the text has been through the
        // filter below. With `maxTokens` 5, step 4 is final whatever was sampled.
        const bool final = endOfSequence || complete || step == maxTokens - 1;

        // Takes the whole token list each time, not just the new token. It runs after an
        // end-of-sequence token too, with the list unchanged, so that both filters get their final
        // call.
        const std::string certain = decoding.segments.append(decoding.generated, final, decodeText);
        const std::string shown = decoding.stops->append(certain, final);
        decoding.rawOutput += shown;
        if (!shown.empty()) onChunk(shown, decoding.projector ? decoding.projector->append(shown) : std::nullopt);
        report(RuntimeRequestProgressStage::generating, step + 1, maxTokens, decoding.decodeStart);

        // Tested ahead of the token limit: a value completed on the very last allowed step reports
        // `stop`, not `length`.
        if (endOfSequence || complete || decoding.stops->stopped()) {
            decoding.stopReason = RuntimeGenerationStopReason::stop;
            ended = true;
        } else if (!final) {
            // Runs only when another step will sample from the result, so no model pass is spent
            // after the last token.
            logits = native_->forward({token}, requestID, check, stop);
        }
    }
    return finish(prepared, decoding, onChunk);
}

RuntimeReasoningOutputUpdate PLOVENFlashExecutor::structuredUpdate(std::string_view rawOutput,
                                                                   const PLOVENFlashRequest& request, bool schemaNeeded,
                                                                   bool stoppedAtTokenLimit,
                                                                   const std::stop_token& stop,
                                                                   const PLOVENFlashAllocationHook& guard) {
    std::string_view raw = rawOutput;
    std::string reasoning;
    std::string answer;
    if (request.generation && request.generation->enableThinking) {
        // An opening tag is dropped only at the very start, and the first closing tag decides the
        // split. "<think>plan</think>\n42" gives the reasoning "plan" and the answer "42"; a later
        // closing tag would stay in the answer.
        if (raw.starts_with(executorGeneration::thinkingStart))
            raw.remove_prefix(executorGeneration::thinkingStart.size());
        if (const std::size_t end = raw.find(executorGeneration::thinkingEnd); end != std::string_view::npos) {
            reasoning = raw.substr(0, end);
            answer = executorGeneration::trimmed(raw.substr(end + executorGeneration::thinkingEnd.size()));
        } else {
            // Thinking that never closed leaves the answer empty, and that empty text still goes
            // through the tool or format steps below.
            reasoning = raw;
        }
    } else {
        answer = raw;
    }

    // Tools take precedence: with any active, a response format is not looked at here.
    if (!request.activeTools().empty()) {
        if (schemaNeeded) {
            answer = toolEnvelope(answer, request, guard);
        } else {
            // A generation cut off at its token limit cannot have finished a call.
            const PLOVENFlashToolResponse response = toolResponse(answer, request, stoppedAtTokenLimit, stop, guard);
            if (response.toolCalls.empty()) {
                answer = response.content;
            } else {
                Json calls = Json::array();
                for (const PLOVENFlashToolCall& call : response.toolCalls) calls.push_back(call.toJSON());
                // The calls are built in one JSON type and the surrounding object in another, so
                // they cross over as text.
                PLOVENFlashJSON::Object object{{"tool_calls", PLOVENFlashJSON::parse(calls.dump())}};
                if (!response.content.empty()) object.emplace("content", response.content);
                answer = PLOVENFlashJSON(std::move(object)).json();
            }
        }
    } else if (request.generation && request.generation->responseFormat) {
        const PLOVENFlashStructuredOutput& format = *request.generation->responseFormat;
        const PLOVENFlashJSON value = PLOVENFlashJSON::parse(answer);
        // Without a schema the value must still be an object, so [1,2] is refused although it is
        // valid JSON.
        if (format.schema) {
            PLOVENFlashJSONSchema::validate(value, *format.schema, guard, stop);
        } else if (!value.object()) {
            flashError::fail("structured_output_not_object");
        }
        answer = value.json();
    }

    RuntimeReasoningOutputUpdate update{.replacesExisting = true, .segments = {}};
    if (!reasoning.empty()) update.segments.push_back({PLOVENReasoningSegmentKind::reasoning, reasoning});
    if (!answer.empty()) update.segments.push_back({PLOVENReasoningSegmentKind::answer, answer});
    return update;
}

RuntimeGenerationMetrics PLOVENFlashExecutor::finish(const Prepared& prepared, Decoding& decoding,
                                                     const ChunkCallback& onChunk) {
    const PLOVENFlashRequest& request = prepared.request;
    if (!decoding.structured) {
        if (decoding.projector) {
            // The text is empty because all of it has been streamed already; only the update
            // carries something new.
            if (const auto update = decoding.projector->finalize()) onChunk("", update);
        }
    } else {
        // A reason of `length` becomes the token-limit flag. If this throws, no metrics are
        // returned and the error passes through the clean-up in `generate`.
        onChunk("", structuredUpdate(decoding.rawOutput, request, decoding.schemaNeeded,
                                     decoding.stopReason == RuntimeGenerationStopReason::length,
                                     decoding.environment.cancellation,
                                     PLOVENFlashResourceGuard::hook(decoding.environment)));
    }

    // The prompt time runs from before the media were bound, and the generation time takes in the
    // last update above. With a start at 10.0 and decoding from 12.5, the prompt took 2.5 seconds.
    RuntimeGenerationMetrics metrics{.promptTokenCount = static_cast<std::int64_t>(prepared.tokens.size()),
                                     .generationTokenCount = static_cast<std::int64_t>(decoding.generated.size()),
                                     .promptSeconds = decoding.decodeStart - decoding.start,
                                     .generationSeconds = decoding.elapsedSince(decoding.decodeStart),
                                     .stopReason = decoding.stopReason};
    metrics.validate();
    return metrics;
}

}  // namespace ploven
