#include "PLOVENFaldimere/Workspace/ModelInstallation.hpp"

namespace ploven {

namespace {

class InstallerConnection final : public ModelInstallation {
public:
    explicit InstallerConnection(std::unique_ptr<ManagedModelInstaller> installer) : installer_(std::move(installer)) {}

    QCoro::Task<void> install(CuratedModel model, std::filesystem::path root,
                              ManagedModelInstaller::InstallRequest request) override {
        return installer_->install(std::move(model), std::move(root), std::move(request));
    }
    void pauseActiveInstallation() override { installer_->pauseActiveInstallation(); }
    void suspendForNetworkLoss() override { installer_->suspendForNetworkLoss(); }
    void cancelActiveInstallation() override { installer_->cancelActiveInstallation(); }
    QCoro::Task<void> discardStaging(CuratedModel model, std::filesystem::path root) override {
        return installer_->discardStaging(std::move(model), std::move(root));
    }
    QCoro::Task<std::int64_t> removeManagedInstallation(CuratedModel model, std::filesystem::path root) override {
        return installer_->removeManagedInstallation(std::move(model), std::move(root));
    }
    QCoro::Task<std::vector<std::filesystem::path>> removeObsoleteLeftovers(std::vector<CuratedModel> models,
                                                                            std::filesystem::path root) override {
        return installer_->removeObsoleteLeftovers(std::move(models), std::move(root));
    }

private:
    std::unique_ptr<ManagedModelInstaller> installer_;
};

}  // namespace

std::shared_ptr<ModelInstallation> ModelInstallation::forInstaller(std::unique_ptr<ManagedModelInstaller> installer) {
    return std::make_shared<InstallerConnection>(std::move(installer));
}

}  // namespace ploven
