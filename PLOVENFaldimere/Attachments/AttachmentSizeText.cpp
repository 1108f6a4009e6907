#include "PLOVENFaldimere/Attachments/AttachmentSizeText.hpp"

#include <cstdio>

namespace ploven {

std::string binaryAttachmentSize(std::int64_t byteCount) {
    char text[64];
    if (byteCount < 1048576) {
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(byteCount) / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.2f MiB", static_cast<double>(byteCount) / 1048576.0);
    }
    return text;
}

}  // namespace ploven
