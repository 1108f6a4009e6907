/*
 * Drives a token iterator until an end token, the token limit or the caller stops it, and turns
 * the tokens into streamed text and tool calls. generateTokens owns the loop, the timing and the
 * hand-over of the cache through the options. generate wraps it: each token passes through a
 * streaming decoder, then through the tool-call parser if that is enabled, then to the caller.
 * Text held back by either stage is flushed at the end, before the completion info.
 */
#include "Libraries/LM/Generate.hpp"

#include "Libraries/LM/TokenIterator.hpp"
#include "Libraries/Tokenizers/StreamingDecoder.hpp"

#include <chrono>

namespace lm {

std::string_view stopReasonName(GenerateStopReason reason) {
    switch (reason) {
    case GenerateStopReason::stop:
        return "stop";
    case GenerateStopReason::length:
        return "length";
    case GenerateStopReason::cancelled:
        return "cancelled";
    }
    return "stop";
}

double GenerateCompletionInfo::promptTokensPerSecond() const {
    // A time of zero gives a rate of 0 instead of a division by zero.
    return promptTime > 0 ? promptTokenCount / promptTime : 0;
}

double GenerateCompletionInfo::tokensPerSecond() const {
    return generateTime > 0 ? generationTokenCount / generateTime : 0;
}

// Being a set, the result merges ids named by several sources. Extra end tokens the tokenizer
// doesn't know are skipped, and without a tokenizer only the configured ids count.
std::set<int> stopTokenIDs(const ModelContext& context) {
    std::set<int> ids = context.configuration.eosTokenIds;
    if (context.tokenizer) {
        ids.insert(context.tokenizer->eosTokenIDs().begin(), context.tokenizer->eosTokenIDs().end());
        for (const std::string& token : context.configuration.extraEOSTokens) {
            if (const auto id = context.tokenizer->tokenToID(token)) {
                ids.insert(*id);
            }
        }
    }
    return ids;
}

GenerateCompletionInfo generateTokens(const LMInput& input, const GenerateParameters& parameters,
                                      ModelContext& context, const std::function<GenerateDisposition(int)>& onToken,
                                      GenerateOptions* options) {
    // Stands in when the caller passes no options, so the loop can use state either way; its
    // results are then discarded.
    GenerateOptions fresh;
    GenerateOptions& state = options != nullptr ? *options : fresh;
    const std::set<int> stopIDs = stopTokenIDs(context);
    TokenIterator iterator(input, *context.model, state.cache, parameters, makeSampler(parameters),
                           makeLogitProcessor(parameters), state.cachedTokens);
    // Taken after the iterator is built, so the work done in its constructor doesn't count towards
    // generateTime.
    const auto firstToken = std::chrono::steady_clock::now();

    GenerateCompletionInfo info;
    // A prompt with 30 tokens in the cache and 5 left to run is reported as 35.
    info.promptTokenCount = static_cast<int>(state.cachedTokens.size()) + iterator.promptTokenCount();
    info.promptTime = iterator.promptTime();
    // Assumed up front: if the iterator runs out by itself, neither branch below changes it.
    info.stopReason = GenerateStopReason::length;
    while (const auto token = iterator.next()) {
        // Checked before counting and before onToken, so an end token is neither counted nor
        // shown. A token that the caller answers with stop has already been counted.
        if (stopIDs.count(*token) != 0) {
            info.stopReason = GenerateStopReason::stop;
            break;
        }
        ++info.generationTokenCount;
        if (onToken(*token) == GenerateDisposition::stop) {
            info.stopReason = GenerateStopReason::cancelled;
            break;
        }
    }
    info.generateTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - firstToken).count();
    // Reached on every ending except an exception, so a cancelled run also hands back its cache
    // and the matching tokens.
    state.cache = iterator.cache();
    state.addedTokens = iterator.cachedTokens();
    return info;
}

GenerateCompletionInfo generate(const LMInput& input, const GenerateParameters& parameters, ModelContext& context,
                                const std::function<GenerateDisposition(const Generation&)>& onElement,
                                GenerateOptions* options) {
    tokenizers::StreamingDecoder decoder(*context.tokenizer, false);
    std::optional<ToolCallParser> toolCalls;
    if (options != nullptr && options->detectToolCalls) {
        toolCalls.emplace();
    }
    // Hands decoded text on, through the tool-call parser when calls are detected.
    const auto emit = [&](std::string text) {
        if (!toolCalls) {
            // A token may complete no whole character yet; the empty text is then not passed on
            // and generation continues.
            return text.empty() ? GenerateDisposition::more : onElement(Generation(std::move(text)));
        }
        // One piece of text can yield several events. A stop in the middle drops the later ones
        // and ends the token loop as well.
        for (ToolCallEvent& event : toolCalls->append(text)) {
            const Generation element = std::holds_alternative<ToolCall>(event)
                                           ? Generation(std::get<ToolCall>(std::move(event)))
                                           : Generation(std::get<std::string>(std::move(event)));
            if (onElement(element) == GenerateDisposition::stop) {
                return GenerateDisposition::stop;
            }
        }
        return GenerateDisposition::more;
    };
    GenerateCompletionInfo info =
        generateTokens(input, parameters, context, [&](int token) { return emit(decoder.append(token)); }, options);
    // After a cancel nothing held back is sent. Otherwise the decoder is flushed first, because
    // its last text may still have to pass through the parser before the parser itself is
    // finished. What the caller returns no longer matters, as the loop is over.
    if (info.stopReason != GenerateStopReason::cancelled) {
        emit(decoder.finish());
        if (std::string rest = toolCalls ? toolCalls->finish() : std::string(); !rest.empty()) {
            onElement(Generation(std::move(rest)));
        }
    }
    // Sent after a cancel too, so a stream that doesn't throw ends with this element.
    onElement(Generation(info));
    return info;
}

} // namespace lm
