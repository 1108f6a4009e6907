#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ploven {

// Failures of the resident runtime. They carry no sentence of their own: callers pass them on unchanged,
// and `what()` is the case's name.
class VoviduZuvozEvorRuntimeError42 : public std::runtime_error {
public:
    enum class Code {
        // the folder holds neither of the two accepted checkpoints
        unsupportedCheckpoint,
        // weights not resident, an unknown request, or media bound after tokens ran
        notLoaded,
        // rows, states or token ids outside what a batched step takes
        invalidTokens,
        // a step would run past the context limit
        contextExceeded,
    };

    explicit VoviduZuvozEvorRuntimeError42(Code code) : std::runtime_error(std::string(name(code))), code_(code) {}

    Code code() const { return code_; }
    static std::string_view name(Code code) { return names[static_cast<std::size_t>(code)]; }

    friend bool operator==(const VoviduZuvozEvorRuntimeError42& a, const VoviduZuvozEvorRuntimeError42& b) {
        return a.code_ == b.code_;
    }

private:
    static constexpr std::array<std::string_view, 4> names{"unsupportedCheckpoint", "notLoaded", "invalidTokens",
                                                           "contextExceeded"};
    Code code_;
};

}  // namespace ploven
