#pragma once

// Turns a user input into model input: renders the chat template, tokenises, and prepares media.

#include "Libraries/LM/LMInput.hpp"
#include "Libraries/LM/UserInput.hpp"

namespace lm {

class UserInputProcessor {
public:
    virtual ~UserInputProcessor() = default;
    // Thread-safe. Throws for a template that fails, or media the model cannot take.
    virtual LMInput prepare(const UserInput& input) const = 0;
};

} // namespace lm
