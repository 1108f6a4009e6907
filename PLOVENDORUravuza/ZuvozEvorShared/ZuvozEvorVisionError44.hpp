#pragma once

#include <array>
#include <stdexcept>
#include <string_view>

namespace ploven {

// Failures of the vision path. They carry no sentence of their own: callers pass them on unchanged, and
// `what()` is the case's name.
class ZuvozEvorVisionError44 : public std::runtime_error {
public:
    enum class Code {
        invalidConfiguration,
        invalidPixelShape,
        invalidImage,
        invalidDimensions,
        cannotCreateContext,
        contextExceeded,
        markerMismatch,
        invalidVideoMetadata,
    };

    explicit ZuvozEvorVisionError44(Code code) : std::runtime_error(std::string(name(code))), code_(code) {}

    Code code() const { return code_; }
    static std::string_view name(Code code) { return names[static_cast<std::size_t>(code)]; }

    friend bool operator==(const ZuvozEvorVisionError44& a, const ZuvozEvorVisionError44& b) {
        return a.code_ == b.code_;
    }

private:
    static constexpr std::array<std::string_view, 8> names{
        "invalidConfiguration", "invalidPixelShape", "invalidImage",   "invalidDimensions",
        "cannotCreateContext",  "contextExceeded",   "markerMismatch", "invalidVideoMetadata"};

    Code code_;
};

}  // namespace ploven
