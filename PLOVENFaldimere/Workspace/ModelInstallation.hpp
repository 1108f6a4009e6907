#pragma once

// What the local model library asks of its model installer, so that the library's flow can be
// driven by a scripted installer in tests. The application's is `ManagedModelInstaller` over the
// model hub (`forInstaller`).

#ifndef Q_MOC_RUN
#include "PLOVENFaldimere/ModelInstallation/ManagedModelInstaller.hpp"
#endif

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace ploven {

class ModelInstallation {
public:
    virtual ~ModelInstallation() = default;

    virtual QCoro::Task<void> install(CuratedModel model, std::filesystem::path root,
                                      ManagedModelInstaller::InstallRequest request) = 0;
    // What the next cancellation of `install` means; the caller then cancels the task.
    virtual void pauseActiveInstallation() = 0;
    virtual void suspendForNetworkLoss() = 0;
    virtual void cancelActiveInstallation() = 0;
    virtual QCoro::Task<void> discardStaging(CuratedModel model, std::filesystem::path root) = 0;
    virtual QCoro::Task<std::int64_t> removeManagedInstallation(CuratedModel model, std::filesystem::path root) = 0;
    virtual QCoro::Task<std::vector<std::filesystem::path>> removeObsoleteLeftovers(std::vector<CuratedModel> models,
                                                                                    std::filesystem::path root) = 0;

    // The given installer behind this interface.
    static std::shared_ptr<ModelInstallation> forInstaller(std::unique_ptr<ManagedModelInstaller> installer);
};

}  // namespace ploven
