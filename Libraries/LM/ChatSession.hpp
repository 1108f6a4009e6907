#pragma once

// A conversation with a loaded model: optional instructions, the turns so far, and the key-value cache of
// what the model already read, reused by the next turn for the part of the prompt that did not change.
// Thread-safe: one turn at a time; synchronize waits for the running one. A turn holds the container only while
// it copies the context, so the container serves other callers meanwhile.

#include "Libraries/LM/Generate.hpp"
#include "Libraries/LM/ModelContainer.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lm {

class ChatSession {
public:
    // Answers one tool call of a reply; the answer joins the history as a tool message.
    using ToolDispatch = std::function<std::string(const ToolCall&)>;

    // With `tools` offered, tool-call blocks of a reply stream as ToolCall elements and stay in the history as
    // the assistant turn's calls. With a `toolDispatch` too, every call of a reply that ended on its own is
    // answered through it and the model replies again, in the same stream, until a reply makes no call.
    ChatSession(std::shared_ptr<ModelContainer> container, std::optional<std::string> instructions = std::nullopt,
                GenerateParameters parameters = {}, UserInput::Processing processing = {},
                std::optional<nlohmann::ordered_json> additionalContext = std::nullopt,
                std::optional<nlohmann::ordered_json> tools = std::nullopt, ToolDispatch toolDispatch = nullptr);

    GenerateParameters generateParameters() const;
    // Applies from the next turn on.
    void setGenerateParameters(const GenerateParameters& parameters);

    // One user turn: streams the reply's text chunks and tool calls, then its completion info, to `onElement`;
    // returning stop from a chunk or call ends the reply (reason cancelled). The turn and the reply so far join
    // the history. An error leaves the history as it was and drops the cache. Returns the last reply's info.
    GenerateCompletionInfo streamResponse(const std::string& prompt, std::vector<UserInput::Image> images,
                                          std::vector<UserInput::Video> videos, std::vector<UserInput::Audio> audios,
                                          const std::function<GenerateDisposition(const Generation&)>& onElement);
    // The same for a message of any role, such as a tool's result (role tool) for a call of the last reply.
    GenerateCompletionInfo streamResponse(UserInput::Message message,
                                          const std::function<GenerateDisposition(const Generation&)>& onElement);
    // The whole reply of one text turn.
    std::string respond(const std::string& prompt);

    // Returns once no turn is running.
    void synchronize();
    // Forgets the turns and the cache; the instructions stay.
    void clear();

    // The instructions (as a system message) and every turn so far.
    std::vector<UserInput::Message> history() const;

private:
    // One reply to `messages`, continuing the cache where it shares their prompt's tokens.
    GenerateCompletionInfo reply(ModelContext& context, const std::vector<UserInput::Message>& messages,
                                 const std::function<GenerateDisposition(const Generation&)>& onElement);

    std::shared_ptr<ModelContainer> container_;
    mutable std::mutex mutex_;
    GenerateParameters parameters_;
    UserInput::Processing processing_;
    std::optional<nlohmann::ordered_json> additionalContext_;
    std::optional<nlohmann::ordered_json> tools_;
    ToolDispatch toolDispatch_;
    std::vector<UserInput::Message> history_;
    std::size_t instructionMessages_ = 0;
    KVCacheList cache_;
    // The tokens cache_ holds, in order.
    std::vector<int> cachedTokens_;
};

} // namespace lm
