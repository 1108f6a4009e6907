#pragma once

#include "PLOVENCore/Foundation/FileDescriptor.hpp"
#include "PLOVENCore/RequestAssembly/RuntimeMediaReference.hpp"

#include <filesystem>
#include <memory>

namespace ploven {

// One media file handed to request preparation: as the command sent it, where it lies, and the file the
// service verified. Preparation reads only `descriptor` (positioned reads, so it can be read again); the
// path only names the file in the prompt.
struct PLOVENFlashMedia {
    RuntimeMediaReference reference;
    std::filesystem::path url;
    // The verified open file, or for video and audio its sealed in-memory copy.
    std::shared_ptr<FileDescriptor> descriptor;

    friend bool operator==(const PLOVENFlashMedia&, const PLOVENFlashMedia&) = default;
};

}  // namespace ploven
