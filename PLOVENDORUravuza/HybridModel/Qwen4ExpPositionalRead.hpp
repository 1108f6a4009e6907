#pragma once

// One positional read of a checkpoint file, carried to the end: interrupted reads are retried and short
// ones continued, so a caller sees fewer bytes than it asked for only when the file ends or fails.

#include <cstdint>

namespace ploven {

// Reads `count` bytes at `offset` into `buffer`; returns the bytes read, fewer than `count` only at the end
// of the file or on an error (errno then tells which). Safe from several threads on one descriptor.
std::uint64_t qwen4ExpReadFully(int descriptor, void* buffer, std::uint64_t count, std::uint64_t offset);

}  // namespace ploven
