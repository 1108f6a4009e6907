#pragma once

#include <cstdint>
#include <string>

namespace ploven {

// Byte amounts for user-facing memory messages, in binary units.
struct LocalMemoryByteCount {
    LocalMemoryByteCount() = delete;

    // "0 GiB", "1 byte", "1023 bytes", otherwise the largest of GiB, MiB and KiB not above the
    // amount with up to two fraction digits in the user's current locale ("1.5 KiB", "1,024 MiB").
    static std::string formatted(std::uint64_t bytes);
};

}  // namespace ploven
