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
    ChatSession(std::shared_ptr<ModelContainer> container, std::optional<std::string> instructions = std::nullopt,
                GenerateParameters parameters = {}, UserInput::Processing processing = {},
                std::optional<nlohmann::ordered_json> additionalContext = std::nullopt,
                std::optional<nlohmann::ordered_json> tools = std::nullopt);

    GenerateParameters generateParameters() const;
    // Applies from the next turn on.
    void setGenerateParameters(const GenerateParameters& parameters);

    // One user turn: streams the reply's text chunks, then its completion info, to `onElement`; returning
    // stop from a chunk ends the reply (reason cancelled). The turn and the reply so far join the history.
    // An error leaves the history as it was and drops the cache.
    GenerateCompletionInfo streamResponse(const std::string& prompt, std::vector<UserInput::Image> images,
                                          std::vector<UserInput::Video> videos, std::vector<UserInput::Audio> audios,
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
    std::shared_ptr<ModelContainer> container_;
    mutable std::mutex mutex_;
    GenerateParameters parameters_;
    UserInput::Processing processing_;
    std::optional<nlohmann::ordered_json> additionalContext_;
    std::optional<nlohmann::ordered_json> tools_;
    std::vector<UserInput::Message> history_;
    std::size_t instructionMessages_ = 0;
    KVCacheList cache_;
    // The tokens cache_ holds, in order.
    std::vector<int> cachedTokens_;
};

} // namespace lm
