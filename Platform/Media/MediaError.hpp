#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// A failure to read or decode a media file. `what()` names the source and says what went wrong.
class MediaError : public std::runtime_error {
public:
    enum class Kind {
        unreadable,         // the bytes could not be read (open, stat or read failed, or not a regular file)
        unsupportedFormat,  // no decoder recognises the bytes
        invalidData,        // the bytes are truncated or corrupt
        noStream,           // the file has no stream of the requested kind
        tooLarge,           // the decoded size would pass a limit (decompression bombs)
        invalidArgument,    // the caller asked for something impossible (a zero size, a negative time)
    };

    MediaError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

std::string_view mediaErrorKindName(MediaError::Kind kind);

}  // namespace platform
