/*
 * Runs conversation turns against a model while keeping the message history and a prompt cache in
 * step. Each turn works on a copy of the history, asks reply for one answer after another while
 * tool calls are being dispatched, and stores the messages only when the turn succeeds. reply
 * turns the whole conversation into tokens, keeps the cached prefix that still matches and
 * generates from the rest. One mutex guards the history, the parameters and the cache, and a turn
 * holds it from start to end.
 */
#include "Libraries/LM/ChatSession.hpp"

#include "Libraries/Tensor/ops/Layout.hpp"

#include <algorithm>

namespace lm {

ChatSession::ChatSession(std::shared_ptr<ModelContainer> container, std::optional<std::string> instructions,
                         GenerateParameters parameters, UserInput::Processing processing,
                         std::optional<nlohmann::ordered_json> additionalContext,
                         std::optional<nlohmann::ordered_json> tools, ToolDispatch toolDispatch)
    : container_(std::move(container)), parameters_(parameters), processing_(processing),
      additionalContext_(std::move(additionalContext)), tools_(std::move(tools)),
      toolDispatch_(std::move(toolDispatch)) {
    if (instructions) {
        history_.push_back(UserInput::Message{UserInput::Role::system, *instructions, {}, {}, {}});
        // Remembered so that clear can cut the history back to exactly the system message, or to
        // nothing when there were no instructions.
        instructionMessages_ = 1;
    }
}

GenerateParameters ChatSession::generateParameters() const {
    std::lock_guard lock(mutex_);
    return parameters_;
}

void ChatSession::setGenerateParameters(const GenerateParameters& parameters) {
    std::lock_guard lock(mutex_);
    parameters_ = parameters;
}

GenerateCompletionInfo ChatSession::streamResponse(
    const std::string& prompt, std::vector<UserInput::Image> images, std::vector<UserInput::Video> videos,
    std::vector<UserInput::Audio> audios, const std::function<GenerateDisposition(const Generation&)>& onElement) {
    return streamResponse(
        UserInput::Message{UserInput::Role::user, prompt, std::move(images), std::move(videos), std::move(audios)},
        onElement);
}

GenerateCompletionInfo ChatSession::streamResponse(
    UserInput::Message message, const std::function<GenerateDisposition(const Generation&)>& onElement) {
    // Held for the whole turn, including the calls to onElement and toolDispatch_. The mutex isn't
    // recursive, so those callbacks must not call this session's locking methods, history() among
    // them.
    std::lock_guard lock(mutex_);
    std::vector<UserInput::Message> messages = history_;
    messages.push_back(std::move(message));
    try {
        // The container's lock is held only to copy the context: counting another request's prompt (or any
        // other work on the container) proceeds while this turn generates.
        ModelContext context = container_->perform([](ModelContext& held) { return held; });
        while (true) {
            UserInput::Message answer{UserInput::Role::assistant, {}, {}, {}, {}};
            const GenerateCompletionInfo info = reply(context, messages, [&](const Generation& element) {
                // The element is recorded before the caller sees it, so a chunk or call answered
                // with stop is still part of the stored reply.
                if (const auto* chunk = std::get_if<std::string>(&element)) {
                    answer.content += *chunk;
                } else if (const auto* call = std::get_if<ToolCall>(&element)) {
                    answer.toolCalls.push_back(*call);
                }
                return onElement(element);
            });
            messages.push_back(std::move(answer));
            const auto& calls = messages.back().toolCalls;
            // Calls are dispatched only after a reply that ended at an end token. One cut off by
            // the token limit or cancelled by the caller ends the turn with its calls unanswered
            // in the history.
            if (!toolDispatch_ || calls.empty() || info.stopReason != GenerateStopReason::stop) {
                history_ = std::move(messages);
                return info;
            }
            // calls refers into the last element of messages, and growing messages could move that
            // element. The results are therefore gathered separately and appended once the loop is
            // done.
            std::vector<UserInput::Message> results;
            for (const ToolCall& call : calls) {
                results.push_back(UserInput::Message{UserInput::Role::tool, toolDispatch_(call), {}, {}, {}});
            }
            messages.insert(messages.end(), results.begin(), results.end());
        }
    } catch (...) {
        // A failed reply may already have trimmed the cache or shortened the token list, so the
        // two can no longer be trusted to match. Dropping both makes the next turn read its whole
        // prompt again.
        cache_.clear();
        cachedTokens_.clear();
        throw;
    }
}

GenerateCompletionInfo ChatSession::reply(ModelContext& context, const std::vector<UserInput::Message>& messages,
                                          const std::function<GenerateDisposition(const Generation&)>& onElement) {
    UserInput input(messages);
    input.tools = tools_;
    input.additionalContext = additionalContext_;
    input.processing = processing_;
    const LMInput prepared = context.processor->prepare(input);
    const std::vector<int> tokens = prepared.text.tokens.toVector<int>();
    // Token ids alone don't identify image, video or audio content, so such a prompt never reuses
    // the cache.
    const bool textOnly = !prepared.image && !prepared.video && !prepared.audio;
    // The cache is reused up to the longest prefix it shares with the new prompt; at least one prompt token is
    // always run so that the model gives the next token's logits.
    std::size_t reused = 0;
    if (textOnly && !cache_.empty() && !tokens.empty()) {
        // Stopping one short of the prompt's end leaves a token to run. With 10 cached tokens and
        // a prompt of 8 that all match, reused ends at 7 and the surplus of 3 is trimmed.
        const std::size_t limit = std::min(cachedTokens_.size(), tokens.size() - 1);
        while (reused < limit && cachedTokens_[reused] == tokens[reused]) {
            ++reused;
        }
        const int surplus = static_cast<int>(cachedTokens_.size() - reused);
        // Caches that can't give up exactly the surplus would hold tokens missing from the new
        // prompt, so reuse is abandoned and the full prompt is run.
        if (surplus > 0 && trimPromptCache(cache_, surplus) != surplus) {
            reused = 0;
        }
    }
    if (reused == 0) {
        cache_.clear();
    }
    cachedTokens_.resize(reused);
    GenerateOptions options{cache_, cachedTokens_, tools_.has_value(), {}};
    const LMInput remaining =
        reused == 0 ? prepared : LMInput(prepared.text.slice(std::int64_t(reused), std::int64_t(tokens.size())));
    const GenerateCompletionInfo result = generate(remaining, parameters_, context, onElement, &options);
    // The cache and its token list must change together: the next turn compares cachedTokens_ with
    // its prompt and trims cache_ by the difference in length.
    cache_ = std::move(options.cache);
    cachedTokens_.insert(cachedTokens_.end(), options.addedTokens.begin(), options.addedTokens.end());
    return result;
}

std::string ChatSession::respond(const std::string& prompt) {
    std::string reply;
    // Tool calls and completion info are skipped. When tools are dispatched, the text of every
    // reply in the turn is joined into one string.
    streamResponse(prompt, {}, {}, {}, [&](const Generation& element) {
        if (const auto* chunk = std::get_if<std::string>(&element)) {
            reply += *chunk;
        }
        return GenerateDisposition::more;
    });
    return reply;
}

// Acquiring the mutex waits for the running turn, and the lock is released at once on return.
void ChatSession::synchronize() { std::lock_guard lock(mutex_); }

void ChatSession::clear() {
    std::lock_guard lock(mutex_);
    history_.resize(instructionMessages_);
    cache_.clear();
    cachedTokens_.clear();
}

std::vector<UserInput::Message> ChatSession::history() const {
    std::lock_guard lock(mutex_);
    return history_;
}

} // namespace lm
