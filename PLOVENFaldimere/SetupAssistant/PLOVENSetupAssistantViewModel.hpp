#pragma once

// The setup assistant's window state, made afresh each time the window opens: the selected step and
// its availability and completion marks, the typed memory budget and its saving, the starter models'
// consents and installation, the model roles and the Local Quick Test, the readiness summary and the
// navigation bar. Every fact is computed from the library, the workspace and the setup progress on
// each read; `changed` announces that any of them may differ. Main thread.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupStep.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENSetupModelQuickTestPhase.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENSetupModelQuickTestResult.hpp"
#endif

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQmlIntegration>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace ploven {

class LocalModelLibrary;
class PLOVENAppearanceCoordinator;
class PLOVENSetupAssistantCoordinator;
class CompanionDesktopState;
class WorkspaceModel;

class PLOVENSetupAssistantViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the assistant's state each time it opens the window.")
    // Step flow and sidebar
    Q_PROPERTY(QString selectedStep READ selectedStepText WRITE setSelectedStepText NOTIFY changed)
    Q_PROPERTY(QVariantList steps READ steps NOTIFY changed)
    Q_PROPERTY(QString sidebarFooter READ sidebarFooter NOTIFY changed)
    Q_PROPERTY(QString refusalNotice READ refusalNotice NOTIFY changed)
    Q_PROPERTY(bool offersBudgetRaise READ offersBudgetRaise NOTIFY changed)
    // Welcome and memory
    Q_PROPERTY(QString memoryDraft READ memoryDraftText WRITE setMemoryDraftText NOTIFY changed)
    Q_PROPERTY(QString machineMemoryText READ machineMemoryText NOTIFY changed)
    Q_PROPERTY(QString permittedRangeText READ permittedRangeText NOTIFY changed)
    Q_PROPERTY(QString memoryStatus READ memoryStatus NOTIFY changed)
    Q_PROPERTY(QString memoryStatusText READ memoryStatusText NOTIFY changed)
    Q_PROPERTY(QString memoryAdviceText READ memoryAdviceText NOTIFY changed)
    // Models
    Q_PROPERTY(QString modelsCase READ modelsCase NOTIFY changed)
    Q_PROPERTY(QString setupModelName READ setupModelName NOTIFY changed)
    Q_PROPERTY(QString modelsTitle READ modelsTitle NOTIFY changed)
    Q_PROPERTY(QString modelsSubtitle READ modelsSubtitle NOTIFY changed)
    Q_PROPERTY(QString setupModelReadyText READ setupModelReadyText NOTIFY changed)
    Q_PROPERTY(QVariantList starterCards READ starterCards NOTIFY changed)
    Q_PROPERTY(QStringList starterCardIDs READ starterCardIDs NOTIFY changed)
    // Model roles and the quick test
    Q_PROPERTY(bool setupModelReady READ setupModelReady NOTIFY changed)
    Q_PROPERTY(bool setupModelQuickTestPassed READ setupModelQuickTestPassed NOTIFY changed)
    Q_PROPERTY(QString fallbackModelName READ fallbackModelName NOTIFY changed)
    Q_PROPERTY(QVariantMap quickTestRow READ quickTestRow NOTIFY changed)
    Q_PROPERTY(QString quickTestControl READ quickTestControl NOTIFY changed)
    Q_PROPERTY(QString confirmationText READ confirmationText NOTIFY changed)
    // Readiness and the navigation bar
    Q_PROPERTY(QVariantList readinessRows READ readinessRows NOTIFY changed)
    Q_PROPERTY(bool hasBackStep READ hasBackStep NOTIFY changed)
    Q_PROPERTY(QString primaryActionTitle READ primaryActionTitle NOTIFY changed)
    Q_PROPERTY(bool primaryActionEnabled READ primaryActionEnabled NOTIFY changed)
    // Appearance: the font-size segments, {size: raw value, text: "Small · 90%"}, in size order.
    Q_PROPERTY(QVariantList fontSizeOptions READ fontSizeOptions CONSTANT)

public:
    using QuickTestRunner = std::function<QCoro::Task<PLOVENSetupModelQuickTestResult>(
        CuratedModel, std::function<void(PLOVENSetupModelQuickTestPhase)>)>;

    // `budgetDefaults` holds "maxMemoryLocalGB"; `runner` none: the workspace's quick test.
    PLOVENSetupAssistantViewModel(PLOVENSetupAssistantCoordinator& coordinator, WorkspaceModel& model,
                                  PLOVENAppearanceCoordinator* appearance, std::shared_ptr<UserDefaults> budgetDefaults,
                                  QuickTestRunner runner = {}, QObject* parent = nullptr);
    ~PLOVENSetupAssistantViewModel() override;

    // The desktop companion, whose conversation follows its model choice when the roles are assigned.
    void setCompanionState(CompanionDesktopState* companion) { companion_ = companion; }

    // ---- Step flow ----
    PLOVENSetupStep selectedStep() const { return selectedStep_; }
    // Records the visit and, on the model roles step, assigns the roles and starts the quick test.
    void setSelectedStep(PLOVENSetupStep step);
    bool stepIsAvailable(PLOVENSetupStep step) const;
    PLOVENSetupStep furthestAvailableStep() const;
    bool stepIsComplete(PLOVENSetupStep step) const;
    std::optional<PLOVENSetupStep> adjacentStep(int offset) const;
    void assignAndTestSetupModelIfReady();
    // The window came on screen / left it.
    Q_INVOKABLE void viewAppeared();
    Q_INVOKABLE void viewDisappeared();

    // ---- Memory budget ----
    const std::string& memoryDraft() const { return memoryDraft_; }
    void setMemoryDraft(std::string draft);
    std::int64_t localMemoryBudgetGiB() const;
    std::int64_t maximumMemoryBudgetGiB() const;
    bool storedBudgetIsValid() const;
    bool memoryDraftHasUnappliedChange() const;
    void saveMemoryBudgetAndContinue();
    // The stored budget changed elsewhere: the field shows it.
    Q_INVOKABLE void storedBudgetDidChange();
    Q_INVOKABLE void useMinimumMemory() { setMemoryDraft("4"); }
    // The budget at which the models this setup installs or reuses answer at their usual length (the
    // recommended Default with its protected Fallback beside it); none without such a model.
    std::optional<std::int64_t> neededMemoryBudgetGiB() const;

    // ---- Starter models and the setup model ----
    std::optional<CuratedModel> recommendedStarter() const;
    std::optional<CuratedModel> protectedFallbackStarter() const;
    std::vector<CuratedModel> starterModels() const;
    std::optional<CuratedModel> setupModel() const;
    bool setupModelReady() const { return setupModel().has_value(); }
    bool setupModelQuickTestPassed() const;
    // The starter downloading or paused, which the other starter waits for. One that only waits for
    // the hub or the network locks nothing: the other can be installed meanwhile.
    std::optional<std::string> activeStarterInstallationModelID() const;
    std::optional<CuratedModel> configuredFallback() const;
    // A configured Fallback other than the setup model: a failed request is never retried on the model
    // that failed, so a Default that is its own Fallback has none in effect.
    bool hasDistinctFallback() const;

    Q_INVOKABLE void setStarterTermsAccepted(const QString& modelID, bool accepted);
    Q_INVOKABLE void setStarterDownloadAuthorized(const QString& modelID, bool authorized);
    // Install, Resume and Retry: only with both consents of this view.
    Q_INVOKABLE void retryStarterInstallation(const QString& modelID);
    // Pause stops the running transfer, or holds the automatic resume of a waiting one; Cancel ends
    // the transfer, or discards what an interrupted one kept.
    Q_INVOKABLE void pauseStarterInstallation(const QString& modelID);
    Q_INVOKABLE void cancelStarterInstallation(const QString& modelID);

    // ---- Local Quick Test ----
    void startStarterQuickTests(bool resetResults);
    Q_INVOKABLE void retryQuickTest() { startStarterQuickTests(true); }
    Q_INVOKABLE void cancelQuickTest();
    bool isQuickTestRunning() const { return quickTestRunning_; }
    const std::map<std::string, PLOVENSetupModelQuickTestResult>& quickTestResults() const { return quickTestResults_; }
    const std::optional<std::string>& quickTestModelID() const { return quickTestModelID_; }
    const std::optional<PLOVENSetupModelQuickTestPhase>& quickTestPhase() const { return quickTestPhase_; }

    // ---- Navigation bar ----
    Q_INVOKABLE void goBack();
    // Continue, Save & Continue or Finish Setup, when enabled.
    Q_INVOKABLE void performPrimaryAction();
    Q_INVOKABLE void requestClose() { emit closeRequested(); }
    Q_INVOKABLE void dismissRefusalNotice();
    // A starter refused for a budget this machine can raise: the memory step, with that budget typed.
    bool offersBudgetRaise() const;
    Q_INVOKABLE void raiseBudgetForRefusedStarter();

    // ---- What the view reads ----
    QString selectedStepText() const;
    void setSelectedStepText(const QString& raw);
    QVariantList steps() const;
    QString sidebarFooter() const;
    QString refusalNotice() const;
    QString memoryDraftText() const { return QString::fromStdString(memoryDraft_); }
    void setMemoryDraftText(const QString& text) { setMemoryDraft(text.toStdString()); }
    QString machineMemoryText() const;
    QString permittedRangeText() const;
    // "warning", "unapplied" or "saved".
    QString memoryStatus() const;
    QString memoryStatusText() const;
    // What the needed budget is, and whether this computer permits it; empty without one.
    QString memoryAdviceText() const;
    // "reuse", "starters" or "unavailable".
    QString modelsCase() const;
    QString modelsTitle() const;
    QString modelsSubtitle() const;
    QString setupModelReadyText() const;
    QString setupModelName() const;
    QVariantList starterCards() const;
    QStringList starterCardIDs() const;
    QString fallbackModelName() const;
    QVariantMap quickTestRow() const;
    // "cancel", "retry" or "".
    QString quickTestControl() const;
    QString confirmationText() const { return confirmationTextFor(hasDistinctFallback()); }
    // The Fallback sentence only when a Fallback other than the setup model is configured.
    static QString confirmationTextFor(bool fallbackConfigured);
    QVariantList readinessRows() const;
    static QVariantList fontSizeOptions();
    bool hasBackStep() const { return adjacentStep(-1).has_value(); }
    // Empty when the step has no primary button.
    QString primaryActionTitle() const;
    bool primaryActionEnabled() const;

signals:
    void changed();
    void closeRequested();
    // After Finish Setup; true when this finish completed setup for the first time.
    void openPLOVEN(bool firstCompletion);

private:
    LocalModelLibrary& library() const;
    std::optional<std::string> libraryRefusal() const;
    std::optional<CuratedModel> catalogueModel(std::string_view id) const;
    // The Default that comes before the recommended starter when setupModel chooses.
    std::optional<std::string> setupPreferredModelID() const;
    // The starter whose budget refusal the library's message still is.
    std::optional<CuratedModel> budgetRefusedStarter() const;
    void settleProtectedFallback(const CuratedModel& setupModel);
    QVariantMap starterCard(const CuratedModel& model) const;
    bool hasBothConsents(const std::string& modelID) const;
    void finishSetup();

    PLOVENSetupAssistantCoordinator& coordinator_;
    WorkspaceModel& model_;
    QPointer<PLOVENAppearanceCoordinator> appearance_;
    QPointer<CompanionDesktopState> companion_;
    std::shared_ptr<UserDefaults> budgetDefaults_;
    QuickTestRunner quickTestRunner_;

    PLOVENSetupStep selectedStep_;
    std::string memoryDraft_;
    // The models installed when the assistant opened: any other setup model was downloaded in it.
    std::set<std::string> installedWhenOpened_;
    std::set<std::string> acceptedStarterTerms_;
    std::set<std::string> authorizedStarterDownloads_;
    // The starter last refused for the budget; its refusal shows while the library's message is it.
    std::optional<std::string> budgetRefusedStarterID_;
    std::optional<AsyncTask> quickTestTask_;
    bool quickTestRunning_ = false;
    std::map<std::string, PLOVENSetupModelQuickTestResult> quickTestResults_;
    std::optional<std::string> quickTestModelID_;
    std::optional<PLOVENSetupModelQuickTestPhase> quickTestPhase_;
    // The library messages the Fallback settlement's own refusals left, which only it may clear.
    std::set<std::string> settlementMessages_;
};

}  // namespace ploven
