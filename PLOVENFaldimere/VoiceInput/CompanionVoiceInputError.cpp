/*
 * Turns a voice input error code into its fixed sentence for the user, which the base exception
 * keeps as its what() text while the code stays readable.
 */
#include "PLOVENFaldimere/VoiceInput/CompanionVoiceInputError.hpp"

#include <string>

namespace ploven {

// The sentence is looked up from the parameter because the base is constructed before code_; the
// view is copied into the string that runtime_error takes.
CompanionVoiceInputError::CompanionVoiceInputError(Code code)
    : CompanionVoiceInputUserFacingError(std::string(message(code))), code_(code) {}

std::string_view CompanionVoiceInputError::message(Code code) {
    switch (code) {
        // There is no permission to ask for here: the microphone fails only when it cannot be opened.
        case Code::microphoneDenied:
            return "Microphone access is unavailable. Check that a microphone is connected and not muted in your sound "
                   "settings.";
        case Code::unavailable:
            return "On-device speech recognition is unavailable on this computer. You can still type your message.";
        case Code::unsupportedLocale:
            return "On-device speech recognition does not support this language. Choose another language in Companion "
                   "settings.";
        case Code::audioUnavailable:
            return "The microphone is unavailable or has an unsupported audio format. Check this computer’s input device "
                   "and try again.";
        case Code::audioOverflow:
            return "Voice input could not keep up with the microphone. Recording has stopped; please try again.";
        case Code::audioConversion:
            return "The microphone audio could not be prepared for speech recognition. Please try another input device.";
    }
    // Reached only for a value outside the enumerators. Without a default label, a compiler that
    // warns about unhandled enumerators can point out a new code with no sentence.
    return {};
}

}  // namespace ploven
