#pragma once

#include "PLOVENCore/RequestAssembly/RuntimeMediaReference.hpp"

#include <filesystem>

namespace ploven {

// One media file handed to request preparation: as the command sent it, and where it lies.
struct PLOVENFlashMedia {
    RuntimeMediaReference reference;
    std::filesystem::path url;

    friend bool operator==(const PLOVENFlashMedia&, const PLOVENFlashMedia&) = default;
};

}  // namespace ploven
