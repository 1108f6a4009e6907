#include "PLOVENFaldimere/ModelInstallation/ManagedModelTransferSession.hpp"

#include <cerrno>
#include <system_error>

#include <sys/statvfs.h>

namespace ploven {

ManagedModelTransferSession ManagedModelTransferSession::shared() {
    ManagedModelTransferSession session;
#if defined(PLOVEN_TEST_MODEL_HUB_URL)
    // A test build talks to a local hub instead of the public one; shipped builds never define this.
    session.hubBaseURL = PLOVEN_TEST_MODEL_HUB_URL;
#if defined(PLOVEN_TEST_MODEL_HUB_CA_FILE)
    session.certificateAuthorityFile = std::filesystem::path(PLOVEN_TEST_MODEL_HUB_CA_FILE);
#endif
#endif
    return session;
}

std::optional<std::int64_t> volumeAvailableCapacity(const std::filesystem::path& folder) {
    // A folder that does not exist yet will be made on the volume of its nearest existing ancestor.
    std::filesystem::path probe = folder.lexically_normal();
    if (probe.empty()) probe = ".";
    for (;;) {
        struct statvfs volume {};
        if (::statvfs(probe.c_str(), &volume) == 0) {
            if (volume.f_frsize == 0) return std::nullopt;
            const auto blocks = static_cast<unsigned long long>(volume.f_bavail);
            const auto blockSize = static_cast<unsigned long long>(volume.f_frsize);
            constexpr auto largest = static_cast<unsigned long long>(INT64_MAX);
            if (blocks > largest / blockSize) return INT64_MAX;
            return static_cast<std::int64_t>(blocks * blockSize);
        }
        const int error = errno;
        if ((error != ENOENT && error != ENOTDIR) || !probe.has_relative_path() || probe == probe.parent_path()) {
            throw std::system_error(error, std::generic_category(), "Could not read the free disk space");
        }
        probe = probe.parent_path();
    }
}

}  // namespace ploven
