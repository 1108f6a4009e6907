#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ploven {

// The failures of backup, restore, clearing local data and factory reset, each with its sentence.
class PLOVENMaintenanceError : public std::runtime_error {
public:
    enum class Code {
        modelInstallationUnavailable,
        partialRestore,
        partialClear,
        partialFactoryReset,
        activeRequest,
        repositoryUnavailable,
        unsupportedModelBackup,
        couldNotReleaseModels
    };

    static PLOVENMaintenanceError modelInstallationUnavailable(std::string_view model);
    static PLOVENMaintenanceError partialRestore(std::int64_t projects, std::int64_t folders, std::int64_t sessions,
                                                 std::int64_t attachments, std::string_view reason);
    static PLOVENMaintenanceError partialClear(std::int64_t sessions, std::int64_t folders, std::int64_t notebooks,
                                               std::int64_t sessionsUnassigned, std::string_view reason);
    static PLOVENMaintenanceError partialFactoryReset(std::int64_t models, std::string_view reason);
    static PLOVENMaintenanceError activeRequest();
    static PLOVENMaintenanceError repositoryUnavailable();
    static PLOVENMaintenanceError unsupportedModelBackup();
    static PLOVENMaintenanceError couldNotReleaseModels();

    Code code() const { return code_; }

private:
    PLOVENMaintenanceError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
    Code code_;
};

}  // namespace ploven
