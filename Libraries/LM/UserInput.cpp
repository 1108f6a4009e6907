/*
 * Gives both prompt forms as one message list and names the roles; media set on the input itself
 * are not moved into the messages.
 */
#include "Libraries/LM/UserInput.hpp"

namespace lm {

std::vector<UserInput::Message> UserInput::messages() const {
    if (const auto* text = std::get_if<std::string>(&prompt)) {
        return {Message{Role::user, *text, {}, {}, {}}};
    }
    return std::get<std::vector<Message>>(prompt);
}

const char* roleName(UserInput::Role role) {
    switch (role) {
    case UserInput::Role::system:
        return "system";
    case UserInput::Role::user:
        return "user";
    case UserInput::Role::assistant:
        return "assistant";
    case UserInput::Role::tool:
        return "tool";
    }
    // Reached just for a value outside the enumerators.
    return "user";
}

} // namespace lm
