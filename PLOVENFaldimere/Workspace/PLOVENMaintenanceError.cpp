#include "PLOVENFaldimere/Workspace/PLOVENMaintenanceError.hpp"

namespace ploven {

namespace {

// Counts in decimal, without grouping.
std::string count(std::int64_t value) { return std::to_string(value); }

}  // namespace

PLOVENMaintenanceError PLOVENMaintenanceError::modelInstallationUnavailable(std::string_view model) {
    return {Code::modelInstallationUnavailable,
            "The managed installation directory for " + std::string(model) + " is unavailable."};
}

PLOVENMaintenanceError PLOVENMaintenanceError::partialRestore(std::int64_t projects, std::int64_t folders,
                                                              std::int64_t sessions, std::int64_t attachments,
                                                              std::string_view reason) {
    return {Code::partialRestore, "Restore stopped after writing " + count(projects) + " notebook(s), " + count(folders) +
                                      " folder(s), " + count(sessions) + " Session(s), and " + count(attachments) +
                                      " attachment file(s). Already written records were not rolled back. Reason: " +
                                      std::string(reason)};
}

PLOVENMaintenanceError PLOVENMaintenanceError::partialClear(std::int64_t sessions, std::int64_t folders,
                                                            std::int64_t notebooks, std::int64_t sessionsUnassigned,
                                                            std::string_view reason) {
    return {Code::partialClear, "Clearing stopped after deleting " + count(sessions) + " Session(s), " + count(folders) +
                                    " folder(s), and " + count(notebooks) + " notebook(s), and unassigning " +
                                    count(sessionsUnassigned) +
                                    " remaining Session(s). Completed changes were not rolled back. Reason: " +
                                    std::string(reason)};
}

PLOVENMaintenanceError PLOVENMaintenanceError::partialFactoryReset(std::int64_t models, std::string_view reason) {
    return {Code::partialFactoryReset,
            "Factory reset stopped after removing " + count(models) +
                " managed model installation(s). Removed models were not restored automatically. Preferences were not "
                "reset. Reason: " +
                std::string(reason)};
}

PLOVENMaintenanceError PLOVENMaintenanceError::activeRequest() {
    return {Code::activeRequest, "Stop every active Local response before backup, restore, reset or deletion."};
}

PLOVENMaintenanceError PLOVENMaintenanceError::repositoryUnavailable() {
    return {Code::repositoryUnavailable, "The required PLOVEN persistence repository is unavailable. Nothing was deleted."};
}

PLOVENMaintenanceError PLOVENMaintenanceError::unsupportedModelBackup() {
    return {Code::unsupportedModelBackup,
            "This model backup does not match an exact model revision in the controlled catalogue."};
}

PLOVENMaintenanceError PLOVENMaintenanceError::couldNotReleaseModels() {
    return {Code::couldNotReleaseModels,
            "PLOVEN could not release every loaded model. No managed model files were removed."};
}

}  // namespace ploven
