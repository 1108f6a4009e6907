#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ploven {

// What every file transfer of an installer shares: where the model hub answers and which
// certificate authorities are trusted. TLS peer and host verification are always on; redirects are
// followed to HTTPS addresses only; no cookies are kept.
struct ManagedModelTransferSession {
    // Scheme, host and optional port of the hub's file routes, without a trailing slash.
    std::string hubBaseURL = "https://huggingface.co";
    // Certificate authorities trusted in place of the system's; only test hubs need one.
    std::optional<std::filesystem::path> certificateAuthorityFile;
    // A transfer that receives nothing for this long fails as timed out.
    std::chrono::seconds idleTimeout{60};
    long maximumRedirects = 10;

    // The session of this build: the public hub, or the test hub that a test build names.
    static ManagedModelTransferSession shared();
};

// The free capacity for important usage of the volume that holds `folder`, none when the volume
// reports none. Throws std::system_error when it cannot be read.
using AvailableCapacitySource = std::function<std::optional<std::int64_t>(const std::filesystem::path& folder)>;

// The file system's own answer, from the nearest folder of `folder`'s path that exists.
std::optional<std::int64_t> volumeAvailableCapacity(const std::filesystem::path& folder);

}  // namespace ploven
