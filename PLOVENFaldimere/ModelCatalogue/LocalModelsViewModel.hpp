#pragma once

// The Local Models view's state over the observed model library: the capacity block, the download
// activity panel, the catalogue table with its search, filter and sort, the one open model's
// details with the user's consents (view state, never stored), the removal confirmation and the
// alerts. Every change of installed models goes to the library or to the host's two actions.
// Main thread.

#include "PLOVENFaldimere/ModelCatalogue/ModelCatalogueListModel.hpp"
#include "PLOVENFaldimere/ModelCatalogue/ModelRowActions.hpp"
#include "PLOVENFaldimere/Workspace/SystemMemorySnapshot.hpp"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQmlIntegration>

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace ploven {

class LocalModelLibrary;
class WorkspaceModel;

class LocalModelsViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings window builds the Local Models view over the workspace's library.")
    Q_PROPERTY(bool hasCatalogue READ hasCatalogue NOTIFY changed)
    Q_PROPERTY(QString unavailableDescription READ unavailableDescription NOTIFY changed)
    Q_PROPERTY(QString capacitySummary READ capacitySummary NOTIFY changed)
    Q_PROPERTY(QString capacityHelp READ capacityHelp CONSTANT)
    Q_PROPERTY(QString envelopeSummary READ envelopeSummary NOTIFY changed)
    Q_PROPERTY(QString systemMemorySummary READ systemMemorySummary NOTIFY changed)
    Q_PROPERTY(bool automaticallyResumes READ automaticallyResumes WRITE setAutomaticallyResumes NOTIFY changed)
    Q_PROPERTY(QVariantMap downloadActivity READ downloadActivity NOTIFY changed)
    Q_PROPERTY(ploven::ModelCatalogueListModel* rows READ rows CONSTANT)
    Q_PROPERTY(int totalCount READ totalCount NOTIFY changed)
    Q_PROPERTY(QString visibleSummary READ visibleSummary NOTIFY changed)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY changed)
    Q_PROPERTY(QString sort READ sort WRITE setSort NOTIFY changed)
    Q_PROPERTY(bool hasRefinements READ hasRefinements NOTIFY changed)
    Q_PROPERTY(QVariantList filterOptions READ filterOptions CONSTANT)
    Q_PROPERTY(QVariantList sortOptions READ sortOptions CONSTANT)
    Q_PROPERTY(QString selectedDetailModelID READ selectedDetailModelID NOTIFY changed)
    Q_PROPERTY(QVariantMap details READ details NOTIFY changed)
    Q_PROPERTY(QString installationAlert READ installationAlert NOTIFY changed)
    Q_PROPERTY(QString actionFailure READ actionFailure NOTIFY changed)
    Q_PROPERTY(QString pendingRemovalModelID READ pendingRemovalModelID NOTIFY changed)
    Q_PROPERTY(QString removalButtonText READ removalButtonText NOTIFY changed)
    Q_PROPERTY(QString removalMessage READ removalMessage NOTIFY changed)
    // While true the machine's memory is sampled every 2 seconds.
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)

public:
    // What the host supplies: the budget (read on every rebuild, so it must not write anything) and
    // the two model actions, whose refusals and failures the host reports with `reportHostFailure`.
    struct Host {
        std::function<std::int64_t()> localMemoryBudgetGiB;
        std::function<void(const CuratedModel&)> designateFallback;
        std::function<void(const CuratedModel&)> removeManaged;
        std::function<SystemMemorySnapshot()> systemMemory = [] { return SystemMemorySnapshot::current(); };
    };

    LocalModelsViewModel(LocalModelLibrary& library, Host host, QObject* parent = nullptr);
    // The settings window's view: the workspace's library, its stored budget clamped without writing,
    // its Fallback and removal actions, and its error reports while one of those runs.
    static LocalModelsViewModel* forWorkspace(WorkspaceModel& workspace, QObject* parent = nullptr);

    bool hasCatalogue() const;
    QString unavailableDescription() const;
    QString capacitySummary() const { return capacitySummary_; }
    QString capacityHelp() const;
    QString envelopeSummary() const { return envelopeSummary_; }
    QString systemMemorySummary() const;
    bool automaticallyResumes() const;
    void setAutomaticallyResumes(bool enabled);
    QVariantMap downloadActivity() const { return downloadActivity_; }
    ModelCatalogueListModel* rows() { return &rows_; }
    int totalCount() const { return totalCount_; }
    QString visibleSummary() const;
    QString query() const { return query_; }
    void setQuery(const QString& query);
    QString filter() const;
    void setFilter(const QString& raw);
    QString sort() const;
    void setSort(const QString& raw);
    bool hasRefinements() const;
    QVariantList filterOptions() const;
    QVariantList sortOptions() const;
    QString selectedDetailModelID() const;
    QVariantMap details() const { return details_; }
    QString installationAlert() const;
    QString actionFailure() const;
    QString pendingRemovalModelID() const;
    QString removalButtonText() const;
    QString removalMessage() const;
    bool isActive() const { return memoryTimer_.isActive(); }
    void setActive(bool active);

    const std::set<std::string>& acceptedTerms() const { return acceptedTerms_; }
    const std::set<std::string>& acceptedNetwork() const { return acceptedNetwork_; }

    Q_INVOKABLE void openDetails(const QString& modelID);
    // Also drops a pending removal.
    Q_INVOKABLE void closeDetails();
    Q_INVOKABLE void setTermsAccepted(const QString& modelID, bool accepted);
    Q_INVOKABLE void setNetworkAuthorized(const QString& modelID, bool authorized);
    // A control of the open model's action area (ModelRowAction raw value).
    Q_INVOKABLE void perform(const QString& action, const QString& modelID);
    // A control of the download activity panel, which grants no consent of its own.
    Q_INVOKABLE void performDownloadActivity(const QString& action, const QString& modelID);
    Q_INVOKABLE void dismissQueueNotice();
    Q_INVOKABLE void clearRefinements();
    Q_INVOKABLE void confirmRemoval();
    Q_INVOKABLE void cancelRemoval();
    Q_INVOKABLE void acknowledgeInstallationAlert();
    Q_INVOKABLE void acknowledgeActionFailure();
    // Opens an https link with the desktop; anything else is refused.
    Q_INVOKABLE bool openLink(const QString& url);

    // The host refused or failed one of its actions: shown here while the view waits for its outcome.
    void reportHostFailure(const std::string& message);

signals:
    void changed();
    void activeChanged();

private:
    void rebuild();
    std::optional<CuratedModel> catalogueModel(const QString& modelID) const;
    QVariantMap detailsOf(const CuratedModel& model) const;
    void runHostAction(const CuratedModel& model, const std::function<void(const CuratedModel&)>& action);
    void setConsent(std::set<std::string>& set, const QString& modelID, bool on);

    QPointer<LocalModelLibrary> library_;
    Host host_;
    ModelCatalogueListModel rows_{this};
    QTimer memoryTimer_;
    SystemMemorySnapshot memory_;
    std::set<std::string> acceptedTerms_;
    std::set<std::string> acceptedNetwork_;
    std::optional<std::string> pendingRemoval_;
    std::optional<std::string> selectedDetail_;
    QString query_;
    ModelCatalogueFilter filter_ = ModelCatalogueFilter::all;
    ModelCatalogueSort sort_ = ModelCatalogueSort::catalogue;
    std::optional<std::string> actionFailure_;
    // Set from a Fallback or removal request until its failure is shown or the removal is done.
    std::optional<std::string> awaitedHostModelID_;
    bool awaitsRemoval_ = false;

    int totalCount_ = 0;
    QString capacitySummary_;
    QString envelopeSummary_;
    QVariantMap downloadActivity_;
    QVariantMap details_;
};

}  // namespace ploven
