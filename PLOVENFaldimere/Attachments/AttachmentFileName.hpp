#pragma once

// The one place where a name the user's file system chose becomes a component of a managed path:
// a name that could climb out of its attachment folder, name a second folder level or not be
// written back as the same bytes is refused before anything is created under it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

class AttachmentFileName {
public:
    // The longest name most Linux file systems store, in bytes.
    static constexpr std::size_t maximumByteCount = 255;

    // The name when it may stand as one path component: not empty, "." or "..", no "/", "\" or
    // NUL, valid UTF-8 and at most `maximumByteCount` bytes.
    static std::optional<AttachmentFileName> checked(std::string_view name);

    const std::string& text() const { return text_; }

private:
    explicit AttachmentFileName(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// The name as the user may see it: invalid UTF-8 sequences become U+FFFD, so that every record
// that carries it stays valid text.
std::string displayableFileName(std::string_view name);

}  // namespace ploven
