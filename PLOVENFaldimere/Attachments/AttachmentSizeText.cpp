#include "PLOVENFaldimere/Attachments/AttachmentSizeText.hpp"

#include "PLOVENCore/Foundation/Text.hpp"

#include <cstdio>

namespace ploven {

std::string binaryAttachmentSize(std::int64_t byteCount) {
    // Below a twentieth of a KiB a file of some bytes would read as 0.0 KiB, as if it were empty.
    constexpr std::int64_t smallestTenthOfKiB = 52;
    if (byteCount > 0 && byteCount < smallestTenthOfKiB) return countedNoun(byteCount, "byte", "bytes");
    char text[64];
    if (byteCount < 1048576) {
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(byteCount) / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.2f MiB", static_cast<double>(byteCount) / 1048576.0);
    }
    return text;
}

}  // namespace ploven
