#pragma once

// The SHA-256 digests (64 lower-case hexadecimal characters) that the standard checkpoint's
// config.json and model.safetensors.index.json must have. The pinned values are build settings; a
// build that sets none approves no file. Loaders take the digests as an argument so that tests can
// approve files they wrote.

#include <string>

namespace ploven {

struct Qwen4ExpApprovedDigests {
    std::string configuration;
    std::string index;

    static const Qwen4ExpApprovedDigests& pinned();
};

}  // namespace ploven
