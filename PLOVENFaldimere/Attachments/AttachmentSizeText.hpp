#pragma once

#include <cstdint>
#include <string>

namespace ploven {

// A byte count in binary units: below 1 MiB as "%.1f KiB", from 1 MiB on as "%.2f MiB"; a few bytes, which
// would read as 0.0 KiB, as "19 bytes" or "1 byte".
std::string binaryAttachmentSize(std::int64_t byteCount);

}  // namespace ploven
