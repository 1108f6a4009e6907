/*
 * Judges whether a name can serve as a path component, and separately makes any name showable. The
 * check refuses a bad name outright, while the display form repairs it.
 */
#include "PLOVENFaldimere/Attachments/AttachmentFileName.hpp"

#include "PLOVENCore/Foundation/Text.hpp"

namespace ploven {

std::optional<AttachmentFileName> AttachmentFileName::checked(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > maximumByteCount) return std::nullopt;
    // The explicit length 3 keeps the NUL in the searched set; without it the view would end
    // before the NUL.
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return std::nullopt;
    if (!isValidUTF8(name)) return std::nullopt;
    return AttachmentFileName(std::string(name));
}

std::string displayableFileName(std::string_view name) {
    if (isValidUTF8(name)) return std::string(name);
    std::string shown;
    std::size_t index = 0;
    while (index < name.size()) {
        // The longest valid sequence that starts here, else one replaced byte.
        std::size_t length = 0;
        // Lengths are tried from 1 up, so one character is taken at a time: the bytes 'a', FF, 'b'
        // give "a", U+FFFD, "b".
        for (std::size_t candidate = 1; candidate <= 4 && index + candidate <= name.size(); ++candidate) {
            if (isValidUTF8(name.substr(index, candidate))) {
                length = candidate;
                break;
            }
        }
        if (length == 0) {
            shown += "\xEF\xBF\xBD";
            ++index;
        } else {
            shown += name.substr(index, length);
            index += length;
        }
    }
    return shown;
}

}  // namespace ploven
