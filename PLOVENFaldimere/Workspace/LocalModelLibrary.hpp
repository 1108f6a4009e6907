#pragma once

// The local model library as far as the workspace model reads it: the curated catalogue, each
// model's install state, the models the user disabled, the default model for new sessions, the
// fallback choice and the removal of a managed model's record. Downloads and installation come with
// the library's own area. Every change of what it holds is announced by `changed`.

// moc reads only the class; the C++20 headers below are beyond its parser.
#ifndef Q_MOC_RUN
#include "PLOVENCore/Catalogue/CuratedModelCatalogue.hpp"
#endif

#include <QCoro/QCoroTask>
#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

class UserDefaults;

enum class LocalModelState { downloading, waitingForNetwork, retryScheduled, paused, failed, notInstalled, installed };

class LocalModelLibrary final : public QObject {
    Q_OBJECT

public:
    // The packaged curated catalogue ("PublicCuratedModels.json" of the build configuration folder),
    // none when it is missing or does not validate.
    static std::optional<CuratedModelCatalogue> loadPackagedCatalogue(const std::filesystem::path& folder);

    explicit LocalModelLibrary(std::optional<CuratedModelCatalogue> catalogue = std::nullopt);

    const std::optional<CuratedModelCatalogue>& catalogue() const { return catalogue_; }

    // Curated model id to its state; a model without an entry is not installed.
    const std::map<std::string, LocalModelState>& states() const { return states_; }
    void setState(const std::string& modelID, LocalModelState state);

    const std::set<std::string>& disabledModelIDs() const { return disabledModelIDs_; }
    void setDisabledModelIDs(std::set<std::string> ids);

    const std::optional<std::string>& preferredSessionModelID() const { return preferredSessionModelID_; }
    void setPreferredSessionModelID(std::optional<std::string> id);

    // The preferred session model when it is installed, enabled and in the catalogue with a pinned
    // revision; else the first model of the catalogue that qualifies the same way; else none.
    std::optional<CuratedModel> preferredInstalledSessionModel() const;

    // Set by the workspace model: the local memory budget in GiB.
    std::function<std::int64_t()> localMemoryBudgetGiBProvider;

    // ---- Application termination ----
    // True from a quit's preparation until the quit is withdrawn.
    bool isPreparingForApplicationTermination() const { return isPreparingForApplicationTermination_; }
    void setPreparingForApplicationTermination(bool preparing) { isPreparingForApplicationTermination_ = preparing; }
    // Marks the preparation; a running installation would be paused here, so that it resumes at the
    // next start (the library runs none yet).
    QCoro::Task<void> stopDownloadsForApplicationTermination();

    // ---- Fallback choice and managed models ----
    enum class ModelManagementProtection { sessionDefault, fallback };

    class LibraryError : public std::runtime_error {
    public:
        enum class Code { invalidFallbackCandidate, acknowledgementMissing, protectedModel, operationInProgress, modelNotInstalled };
        static LibraryError protectedModel(ModelManagementProtection protection);
        explicit LibraryError(Code code);
        Code code() const { return code_; }

    private:
        LibraryError(Code code, const char* message) : std::runtime_error(message), code_(code) {}
        Code code_;
    };

    static constexpr std::string_view protectedFallbackModelIDKey = "PLOVENProtectedFallbackModelID";
    static constexpr std::string_view preferredSessionModelIDKey = "PLOVENPreferredSessionModelID";
    static constexpr std::string_view automaticModelCachingKey = "PLOVENAutomaticModelCaching";
    static constexpr std::string_view disabledModelIDsKey = "PLOVENDisabledModelIDs";
    static constexpr std::string_view preferredSessionModelMigrationKey = "PLOVENPreferredSessionModelMigrationCompleted";

    // Where the choices are stored; without one they hold for the run only.
    const std::shared_ptr<UserDefaults>& defaults() const { return defaults_; }
    void setDefaults(std::shared_ptr<UserDefaults> defaults) { defaults_ = std::move(defaults); }
    bool usesPersistentSelection() const { return defaults_ != nullptr; }

    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    void setErrorMessage(std::optional<std::string> message) { errorMessage_ = std::move(message); }

    bool automaticModelCaching() const { return automaticModelCaching_; }
    void setAutomaticModelCaching(bool enabled);

    // The sum of the model's declared file sizes, 0 without files; a sum past the signed 64-bit range
    // stays at its largest value.
    static std::int64_t declaredInstalledBytes(const CuratedModel& model);

    // Installed models of the catalogue, in catalogue order; `enabledInstalledModels` without the disabled.
    std::vector<CuratedModel> installedModels() const;
    std::vector<CuratedModel> enabledInstalledModels() const;

    const std::optional<std::string>& protectedFallbackModelID() const { return protectedFallbackModelID_; }
    void setProtectedFallbackModelID(std::optional<std::string> id);
    // The enabled installed model of the fallback choice, with a revision; no role condition.
    std::optional<CuratedModel> explicitFallbackInstalledModel() const;
    // The smallest enabled installed model with a revision and a runtime profile.
    std::optional<CuratedModel> automaticFallbackInstalledModel() const;
    // The explicit fallback when its role, runtime profile and accepted licence terms protect it.
    std::optional<CuratedModel> protectedFallbackInstalledModel() const;
    // Validates the model as a fallback (installed, enabled, with a runtime profile) and stores it.
    bool selectFallbackModel(const CuratedModel& model);

    // The user's acknowledgement of a model revision's licence terms.
    bool hasAcceptedAcknowledgement(const CuratedModel& model) const;
    void recordAcceptedAcknowledgement(const CuratedModel& model);

    // Validates the model as the default for new sessions and stores it.
    bool selectPreferredSessionModel(const CuratedModel& model);
    bool isPreferredSessionModelMigrationCompleted() const { return preferredSessionModelMigrationCompleted_; }
    void completePreferredSessionModelMigration();

    std::optional<ModelManagementProtection> managementProtection(const CuratedModel& model) const;
    // Throws LibraryError (modelNotInstalled; protectedModel when disabling a protected model).
    void setModelEnabled(bool enabled, const CuratedModel& model);
    // The saved disabled set less protected and unknown models; answers the saved ids that name no
    // installed model, sorted.
    std::vector<std::string> restoreDisabledModelIDs(const std::set<std::string>& ids);
    // Throws LibraryError; answers the bytes freed. The model leaves the installed models and
    // every role and disabled entry that named it.
    QCoro::Task<std::int64_t> removeManaged(CuratedModel model, bool protectsSelectedRoles);
    // Present while a model operation of the library runs.
    const std::optional<std::string>& operationModelID() const { return operationModelID_; }
    void setOperationModelID(std::optional<std::string> id);

    // ---- Fallback of a failed load or request ----
    // The designated fallback when it is not `excluding`, has a runtime profile and accepts every
    // required modality (none when it lacks one); without a usable designation, the smallest
    // enabled installed model that qualifies the same way.
    std::optional<CuratedModel> resolvedFallbackInstalledModel(
        const std::string& excluding, const std::set<PLOVENModelInputModality>& requiredModalities) const;

signals:
    // A model's install state, the disabled set, a role (default, fallback), an acknowledgement or
    // the running operation changed.
    void changed();

private:
    bool isUsable(const CuratedModel& model) const;
    bool isInstalled(const std::string& modelID) const;
    bool validateModelSelection(const CuratedModel& model, bool requiresRuntimeProfile);
    void persistDisabledModelIDs();
    void storeChoice(std::string_view key, const std::optional<std::string>& id);

    std::optional<CuratedModelCatalogue> catalogue_;
    std::map<std::string, LocalModelState> states_;
    std::set<std::string> disabledModelIDs_;
    std::optional<std::string> preferredSessionModelID_;
    bool isPreparingForApplicationTermination_ = false;

    std::shared_ptr<UserDefaults> defaults_;
    std::optional<std::string> errorMessage_;
    bool automaticModelCaching_ = true;
    std::optional<std::string> protectedFallbackModelID_;
    std::set<std::string> acceptedAcknowledgements_;
    bool preferredSessionModelMigrationCompleted_ = false;
    std::optional<std::string> operationModelID_;
};

}  // namespace ploven
