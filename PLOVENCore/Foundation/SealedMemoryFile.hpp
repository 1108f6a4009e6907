#pragma once

// An anonymous in-memory file, filled once and then sealed: from then on nothing can write, grow or shrink it,
// nor lift the seals, so whoever reads it (by descriptor or as /proc/self/fd/N) gets exactly the bytes written.

#include "PLOVENCore/Foundation/FileDescriptor.hpp"

#include <cstdint>
#include <span>

namespace ploven {

class SealedMemoryFile {
public:
    // `name` only labels the file in /proc. Throws std::system_error.
    explicit SealedMemoryFile(const char* name);

    // Throws std::system_error.
    void append(std::span<const std::uint8_t> bytes);
    // Seals the file and hands it on positioned at its start; nothing can be appended afterwards.
    // Throws std::system_error.
    FileDescriptor seal();

private:
    FileDescriptor file_;
};

}  // namespace ploven
