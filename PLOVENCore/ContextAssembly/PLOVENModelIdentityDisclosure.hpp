#pragma once

#include "PLOVENCore/Catalogue/CuratedModel.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

// Answers a short, closed set of questions about the assistant's name, the user's name and the
// selected model locally, from facts the application holds. A prompt is recognised only when,
// after normalisation, it equals a listed phrase exactly; everything else goes to the model.
// Pure functions; nothing is logged or kept.
class PLOVENModelIdentityDisclosure {
public:
    PLOVENModelIdentityDisclosure() = delete;

    static constexpr std::size_t maximumPromptUTF8Bytes = 160;
    static constexpr std::size_t minimumModelQuestionWords = 2;
    static constexpr std::size_t maximumModelQuestionWords = 18;
    static constexpr std::size_t maximumDisplayNameUTF8Bytes = 256;
    static constexpr std::size_t maximumModelIDUTF8Bytes = 512;
    static constexpr std::size_t maximumRevisionUTF8Bytes = 128;

    // The answer to a question about the assistant's name, the user's name or both; nothing for
    // any other prompt.
    static std::optional<std::string> nameAnswer(std::string_view prompt,
                                                 const std::optional<std::string>& userFriendlyName);
    static bool isDirectModelIdentityQuestion(std::string_view prompt);
    // Names the model, its catalogue id and pinned revision; nothing when any of the three is
    // missing, empty, too long or holds a control character.
    static std::optional<std::string> localAnswer(const CuratedModel& model);
};

}  // namespace ploven
