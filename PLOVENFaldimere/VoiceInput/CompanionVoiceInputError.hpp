#pragma once

// The voice input's errors, each with its fixed sentence for the user (what()).

#include "PLOVENFaldimere/VoiceInput/CompanionVoiceInputDriving.hpp"

#include <string_view>

namespace ploven {

class CompanionVoiceInputError final : public CompanionVoiceInputUserFacingError {
public:
    enum class Code { microphoneDenied, unavailable, unsupportedLocale, audioUnavailable, audioOverflow, audioConversion };

    explicit CompanionVoiceInputError(Code code);

    Code code() const { return code_; }
    static std::string_view message(Code code);

private:
    Code code_;
};

}  // namespace ploven
