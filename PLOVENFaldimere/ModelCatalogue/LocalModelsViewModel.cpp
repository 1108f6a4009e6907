/*
 * Turns the model library's state, the memory budget and the user's search, consents and open
 * details into the values a view binds to, and carries the view's actions back. Control runs in a
 * circle: an action changes the library, the host or a local field, then rebuild derives the
 * values afresh and emits changed. Library changes trigger rebuild through a signal, and a timer
 * does so while the view is active. Fallback and removal requests go through host callbacks whose
 * failures arrive separately as workspace errors, so the model being waited for is remembered
 * until an outcome is known.
 */
#include "PLOVENFaldimere/ModelCatalogue/LocalModelsViewModel.hpp"

#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENFaldimere/Foundation/OpenableLinks.hpp"
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/ModelCatalogue/DownloadActivityPresentation.hpp"
#include "PLOVENFaldimere/ModelCatalogue/ModelCataloguePresentation.hpp"
#include "PLOVENFaldimere/ModelCatalogue/ModelDetailsPresentation.hpp"
#include "PLOVENFaldimere/ModelCatalogue/ModelMemoryPresentation.hpp"
#include "PLOVENFaldimere/Presentation/ModelCatalogueFormat.hpp"
#include "PLOVENFaldimere/Workspace/LocalMemoryBudget.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <QDesktopServices>
#include <QUrl>

#include <algorithm>
#include <map>

namespace ploven {

namespace {

// The length is passed explicitly because a string view need not end in a null character.
QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The symbols the texts name, drawn with the shell's icon set.
QString iconName(const std::string& symbol) {
    // Built once on first use. Several symbols share one icon, for example both seal symbols and
    // both circled check marks.
    static const std::map<std::string, const char*, std::less<>> icons{
        {"checkmark.seal.fill", "checkmark-circle"},   {"checkmark.seal", "checkmark-circle"},
        {"checkmark.circle.fill", "checkmark-circle"}, {"checkmark.circle", "checkmark-circle"},
        {"list.number", "ellipsis"},                   {"network.slash", "warning-triangle"},
        {"arrow.clockwise.circle", "arrow-clockwise"}, {"pause.circle", "stop-circle-fill"},
        {"exclamationmark.triangle", "warning-triangle"}, {"exclamationmark.triangle.fill", "warning-triangle"},
        {"doc.badge.magnifyingglass", "info-circle"},  {"doc.text.magnifyingglass", "third-party"},
        {"memorychip", "cpu"},                         {"nosign", "xmark-circle"},
        {"vovidu.checkered", "checkered-flag"},        {"photo.on.rectangle.angled", "aperture"},
        {"cpu", "cpu"},                                {"doc.on.doc", "doc-on-doc"},
        {"text.line.first.and.arrowtriangle.forward", "text-bubble"}, {"sparkles", "sparkles"},
        {"arrow.down.circle.fill", "arrow-circlepath"}, {"magnifyingglass", "info-circle"},
    };
    // A symbol missing from the table gives an empty name rather than a substitute icon, so a new
    // symbol in the texts needs an entry here to be drawn.
    const auto found = icons.find(symbol);
    return found == icons.end() ? QString() : QString::fromLatin1(found->second);
}

// One map shape serves all kinds of element, so the view can read any key without testing the kind
// first. The action travels as its raw value and comes back through perform or
// performDownloadActivity, which parse it again.
QVariantMap elementMap(const ModelRowElement& element) {
    // Indexed by the numeric value of the element's kind: value 2 gives "progress". The names must
    // keep the order of that enumeration, and a new kind needs a name here, or the lookup reads
    // past the end.
    static constexpr const char* kinds[] = {"label", "button", "progress", "failure", "activity"};
    return {{"kind", QString::fromLatin1(kinds[static_cast<int>(element.kind)])},
            {"text", toQString(element.text)},
            {"detail", toQString(element.detail)},
            {"icon", iconName(element.icon)},
            {"colour", qt(rawValue(element.colour))},
            {"isCaption", element.isCaption},
            {"isEnabled", element.isEnabled},
            {"isDestructive", element.isDestructive},
            {"help", toQString(element.help)},
            {"accessibilityLabel", toQString(element.accessibilityLabel)},
            {"accessibilityValue", toQString(element.accessibilityValue)},
            {"identifier", toQString(element.identifier)},
            {"action", qt(rawValue(element.action))},
            {"progress", element.progress}};
}

QVariantList elementList(const std::vector<ModelRowElement>& elements) {
    QVariantList list;
    for (const ModelRowElement& element : elements) list.append(elementMap(element));
    return list;
}

QVariantList figureList(const std::vector<ModelMemoryPresentation::Figure>& figures) {
    QVariantList list;
    for (const auto& figure : figures) list.append(QVariantMap{{"title", toQString(figure.title)}, {"value", toQString(figure.value)}});
    return list;
}

// The summary keys exist only when hasSummary is true, so the view must test that flag before it
// reads them.
QVariantMap activityMap(const DownloadActivityPresentation& panel) {
    QVariantMap map{{"isVisible", panel.isVisible},
                    {"waitingText", toQString(panel.waitingText)},
                    {"notice", toQString(panel.notice)},
                    {"hasSummary", panel.summary.has_value()}};
    if (panel.summary) {
        map.insert("summaryModelID", toQString(panel.summary->modelID));
        map.insert("summaryName", toQString(panel.summary->name));
        // A summary without a status gets an empty map, which keeps the key present.
        map.insert("summaryStatus", panel.summary->status ? elementMap(*panel.summary->status) : QVariantMap());
        map.insert("summaryButtons", elementList(panel.summary->buttons));
    }
    QVariantList queue;
    for (const auto& row : panel.queue) {
        queue.append(QVariantMap{{"itemID", toQString(row.itemID)}, {"modelID", toQString(row.modelID)}, {"text", toQString(row.text)}});
    }
    map.insert("queue", queue);
    return map;
}

// A filter or sort menu: each choice's raw value and title.
template <typename Choice, std::size_t count>
QVariantList menuOptions(const Choice (&choices)[count]) {
    // The raw value is what setFilter and setSort expect back; the title is only for display.
    QVariantList options;
    for (const Choice choice : choices) options.append(QVariantMap{{"rawValue", qt(rawValue(choice))}, {"title", qt(title(choice))}});
    return options;
}

}  // namespace

// The memory reading goes through the member host_, because the parameter has already been moved
// from. Members are initialised in the order of their declaration, so host_ must stay declared
// before memory_.
LocalModelsViewModel::LocalModelsViewModel(LocalModelLibrary& library, Host host, QObject* parent)
    : QObject(parent), library_(&library), host_(std::move(host)), memory_(host_.systemMemory()) {
    // The interval is in milliseconds, so memory is read again every two seconds. The timer is
    // only prepared here; setActive starts it.
    memoryTimer_.setInterval(2000);
    connect(&memoryTimer_, &QTimer::timeout, this, [this] {
        memory_ = host_.systemMemory();
        rebuild();
    });
    // The library actions in perform do not call rebuild themselves; they rely on this signal to
    // refresh the values.
    connect(&library, &LocalModelLibrary::changed, this, &LocalModelsViewModel::rebuild);
    // Fills the values once, so they can be read before the library first reports a change.
    rebuild();
}

// Binds the view model to a workspace by wrapping its calls in host callbacks. The result is
// allocated with new and belongs to the parent; with a null parent the caller must delete it.
LocalModelsViewModel* LocalModelsViewModel::forWorkspace(WorkspaceModel& workspace, QObject* parent) {
    // The callbacks hold a guarded pointer, which becomes null when the workspace is destroyed.
    // From then on the budget reads 0 and the two actions do nothing.
    QPointer<WorkspaceModel> model(&workspace);
    Host host;
    host.localMemoryBudgetGiB = [model] {
        return model ? model->localMemoryBudgetGiB(UserDefaults::standard()) : std::int64_t{0};
    };
    host.designateFallback = [model](const CuratedModel& chosen) {
        if (model) model->designateProtectedFallback(chosen);
    };
    host.removeManaged = [model](const CuratedModel& chosen) {
        if (model) model->removeManagedLocalModel(chosen);
    };
    auto* view = new LocalModelsViewModel(workspace.localModels(), std::move(host), parent);
    // The signal carries the workspace's errors in general; reportHostFailure keeps only one that
    // arrives while an outcome is awaited. Passing the view as context ends the connection when
    // the view is destroyed, so the captured pointer is not used after that.
    connect(&workspace, &WorkspaceModel::errorRaised, view,
            [view](std::uint64_t, const std::string& message) { view->reportHostFailure(message); });
    return view;
}

// Derives the published values again from their sources instead of patching them, so a caller only
// has to change its own field first. If the library is gone, the last values stay and no signal is
// sent.
void LocalModelsViewModel::rebuild() {
    if (!library_) return;
    const LocalModelLibrary& library = *library_;
    const std::int64_t budget = host_.localMemoryBudgetGiB ? host_.localMemoryBudgetGiB() : 0;
    std::vector<ModelCatalogueRow> all = ModelCataloguePresentation::rows(library, budget);
    // The total and the eligible count are taken over the whole list, before the search narrows it
    // and before the list is moved away below. With 12 models of which 3 match, the total stays
    // 12.
    totalCount_ = static_cast<int>(all.size());
    const auto eligible = std::count_if(all.begin(), all.end(), [](const ModelCatalogueRow& row) { return row.canInstall; });
    if (library.catalogue()) {
        const auto summary = ModelMemoryPresentation::capacitySummary(library.catalogue()->models, budget);
        capacitySummary_ = QStringLiteral("Configured Local budget: %1 GiB \u00B7 ").arg(summary.budgetGiB) +
                           toQString(countedNoun(eligible, "model", "models")) + QStringLiteral(" eligible for download");
        // The placeholders are filled in order, the fitting count first and the number of profiles
        // second, as in "5 of 8 individual envelopes fit".
        envelopeSummary_ = QStringLiteral(
                               "%1 of %2 individual envelopes fit. Minimum Local budget in the table is the configured "
                               "budget required for download; actual runtime admission is checked again.")
                               .arg(summary.fitCount)
                               .arg(summary.profileCount);
        const std::optional<CuratedModel> slot = library.blockingDownloadModel();
        // The acknowledgement is looked up only when a model blocks the slot, and for that same
        // model, as the panel's builder expects.
        downloadActivity_ = activityMap(DownloadActivityPresentation::make(
            library, *library.catalogue(), slot && library.hasAcceptedAcknowledgement(*slot)));
    } else {
        capacitySummary_.clear();
        envelopeSummary_.clear();
        // A default panel is not visible, so activity from an earlier catalogue does not linger.
        downloadActivity_ = activityMap({});
    }
    // The list is moved here and must not be read after this line.
    rows_.setRows(ModelCataloguePresentation::visibleRows(std::move(all), query_.toStdString(), filter_, sort_));

    // A removal that went through ends the wait for its outcome.
    if (awaitsRemoval_ && awaitedHostModelID_ && !library.operationModelID() &&
        library.state(*awaitedHostModelID_).kind == LocalModelState::Kind::notInstalled) {
        // The library runs no operation and reports the model as not installed. Ending the wait
        // keeps a later, unrelated workspace error from being shown as a failure of this removal.
        awaitedHostModelID_.reset();
        awaitsRemoval_ = false;
    }
    // The open model is looked up again by its id, so the details follow a changed catalogue. If
    // the id no longer resolves, the details become empty while the selection itself is kept.
    const auto open = selectedDetail_ ? catalogueModel(toQString(*selectedDetail_)) : std::nullopt;
    details_ = open ? detailsOf(*open) : QVariantMap();
    emit changed();
}

// Dereferences library_ without a test, so it may be called only where the library is known to
// exist; rebuild returns early when it does not.
QVariantMap LocalModelsViewModel::detailsOf(const CuratedModel& model) const {
    const LocalModelLibrary& library = *library_;
    // Reads the acknowledgement records: asked once per build of the details.
    const bool accepted = library.hasAcceptedAcknowledgement(model);
    const std::int64_t budget = host_.localMemoryBudgetGiB ? host_.localMemoryBudgetGiB() : 0;
    const auto badge = ModelDetailsPresentation::statusBadge(
        model, library.queuePosition(model), library.state(model.id).kind == LocalModelState::Kind::installed);
    QVariantList grid;
    for (const auto& row : ModelDetailsPresentation::metadataGrid(model)) {
        grid.append(QVariantMap{{"title", toQString(row.title)}, {"icon", iconName(row.icon)}, {"value", toQString(row.value)}});
    }
    QVariantList links;
    for (const auto& link : ModelDetailsPresentation::links(model)) {
        links.append(QVariantMap{{"text", toQString(link.text)}, {"url", toQString(link.url)}, {"identifier", toQString(link.identifier)}});
    }
    QVariantMap capacity;
    // Without a recommendation the capacity map stays empty, and hasCapacity in the result tells
    // the view so.
    if (model.memoryRecommendation) {
        // The library's own provider decides the upper limit when one is set; otherwise it is
        // worked out from the physical memory of the latest reading.
        const std::int64_t maximum = library.maximumLocalMemoryBudgetGiBProvider ? library.maximumLocalMemoryBudgetGiBProvider()
                                                                                 : LocalMemoryBudget::maximumGiB(memory_.physicalBytes);
        const auto block = ModelMemoryPresentation::capacityBlock(model, *model.memoryRecommendation, budget, maximum);
        capacity = {{"baseline", figureList(block.baseline)},
                    {"baselineNote", toQString(block.baselineNote)},
                    {"figures", figureList(block.figures)},
                    {"hasFitLine", block.fitLine.has_value()},
                    {"note", toQString(block.note)}};
        // The key is added only when there is a line, matching hasFitLine above.
        if (block.fitLine) {
            capacity.insert("fitLine", QVariantMap{{"fits", block.fitLine->fits},
                                                   {"text", toQString(block.fitLine->text)},
                                                   {"identifier", toQString(block.fitLine->identifier)}});
        }
    }
    // Indexed by the numeric value of the consent state, so the names must keep the order of that
    // enumeration.
    static constexpr const char* consents[] = {"hidden", "alreadyAccepted", "checkBoxes"};
    const auto consent = ModelDetailsPresentation::consent(model, library.state(model.id), accepted);
    // The row actions get both the stored acknowledgement and the consents ticked in this view,
    // the same facts that perform tests again before it installs.
    const auto inputs = ModelRowActions::inputs(library, model, accepted, acceptedTerms_, acceptedNetwork_, budget);
    // The termsAccepted and networkAuthorized entries reflect the boxes ticked in this view, not
    // the stored acknowledgement, which shows through the consent entry.
    return {{"id", toQString(model.id)},
            {"name", toQString(model.displayName)},
            {"publisherLine", toQString(model.publisher + " \u00B7 Third-party model")},
            {"repository", toQString(model.repository)},
            {"icon", iconName(ModelDetailsPresentation::headerIcon(model))},
            {"badge", QVariantMap{{"text", toQString(badge.text)},
                                  {"icon", iconName(badge.icon)},
                                  {"colour", qt(rawValue(badge.colour))},
                                  {"isCapsule", badge.isCapsule},
                                  {"accessibilityLabel", toQString(badge.accessibilityLabel)},
                                  {"identifier", toQString(badge.identifier)}}},
            {"recommendationSummary", toQString(model.recommendationSummary)},
            {"grid", grid},
            {"revision", toQString(model.revision)},
            {"verifiedManifest", toQString(ModelDetailsPresentation::verifiedManifestText(model))},
            {"hasCapacity", model.memoryRecommendation.has_value()},
            {"capacity", capacity},
            {"licence", toQString(model.licence)},
            {"commercialUse", toQString(model.commercialUse)},
            {"links", links},
            {"consent", QString::fromLatin1(consents[static_cast<int>(consent)])},
            {"termsAccepted", acceptedTerms_.contains(model.id)},
            {"networkAuthorized", acceptedNetwork_.contains(model.id)},
            {"networkHelp", toQString(ModelDetailsPresentation::networkConsentHelp())},
            {"acknowledgementText",
             toQString("Acknowledgement record: " + (library.catalogue() ? library.catalogue()->acknowledgementVersion : ""))},
            {"actions", elementList(ModelRowActions::elements(inputs))}};
}

// Returns a copy, so the caller's model stays valid when an action changes the library. The result
// is empty when the library is gone, no catalogue is loaded or the id is unknown, and the methods
// that take an id from the view use this to ignore stale ones.
std::optional<CuratedModel> LocalModelsViewModel::catalogueModel(const QString& modelID) const {
    if (!library_ || !library_->catalogue()) return std::nullopt;
    const std::string id = modelID.toStdString();
    for (const CuratedModel& model : library_->catalogue()->models) {
        if (model.id == id) return model;
    }
    return std::nullopt;
}

bool LocalModelsViewModel::hasCatalogue() const { return library_ && library_->catalogue().has_value(); }

QString LocalModelsViewModel::unavailableDescription() const {
    // The library's own message is preferred; the fixed sentence is used when there is none or the
    // library is gone.
    const auto message = library_ ? library_->errorMessage() : std::nullopt;
    return message ? toQString(*message) : QStringLiteral("PLOVEN failed closed.");
}

QString LocalModelsViewModel::capacityHelp() const {
    return QStringLiteral("Adjust the Local budget in Settings \u2192 Models \u2192 Memory if this computer has sufficient capacity.");
}

// Shows the stored reading rather than a new one, so the figures are as old as the last timer tick
// or activation.
QString LocalModelsViewModel::systemMemorySummary() const {
    return toQString("This computer: " + ModelCatalogueFormat::machineMemory(memory_.physicalBytes) + " physical \u00B7 " +
                     ModelCatalogueFormat::binaryGiB(memory_.availableBytes) + " currently available (approx.)");
}

bool LocalModelsViewModel::automaticallyResumes() const {
    return library_ && library_->automaticallyResumesInterruptedDownloads();
}

void LocalModelsViewModel::setAutomaticallyResumes(bool enabled) {
    // Writing only a real change means a control that reports the present value back does not
    // touch the setting.
    if (library_ && enabled != library_->automaticallyResumesInterruptedDownloads()) {
        library_->setAutomaticallyResumesInterruptedDownloads(enabled);
    }
}

QString LocalModelsViewModel::visibleSummary() const {
    // The first number counts the rows left after search and filter, the second the whole
    // catalogue, as in "Showing 3 of 12 models".
    return QStringLiteral("Showing %1 of ").arg(rows_.rowCount()) + toQString(countedNoun(totalCount_, "model", "models"));
}

void LocalModelsViewModel::setQuery(const QString& query) {
    // Unchanged text returns early and spares a full rebuild.
    if (query == query_) return;
    query_ = query;
    rebuild();
}

QString LocalModelsViewModel::filter() const { return qt(rawValue(filter_)); }

void LocalModelsViewModel::setFilter(const QString& raw) {
    const auto filter = modelCatalogueFilter(raw.toStdString());
    // An unknown raw value leaves the current filter in place instead of falling back to a
    // default.
    if (!filter || *filter == filter_) return;
    filter_ = *filter;
    rebuild();
}

QString LocalModelsViewModel::sort() const { return qt(rawValue(sort_)); }

void LocalModelsViewModel::setSort(const QString& raw) {
    const auto sort = modelCatalogueSort(raw.toStdString());
    // An unknown or unchanged order is ignored, as with the filter.
    if (!sort || *sort == sort_) return;
    sort_ = *sort;
    rebuild();
}

bool LocalModelsViewModel::hasRefinements() const {
    // These defaults must agree with the values clearRefinements sets, or clearing would leave
    // refinements reported.
    return !query_.isEmpty() || filter_ != ModelCatalogueFilter::all || sort_ != ModelCatalogueSort::catalogue;
}

QVariantList LocalModelsViewModel::filterOptions() const { return menuOptions(allModelCatalogueFilters); }

QVariantList LocalModelsViewModel::sortOptions() const { return menuOptions(allModelCatalogueSorts); }

QString LocalModelsViewModel::selectedDetailModelID() const { return toQString(selectedDetail_); }

QString LocalModelsViewModel::installationAlert() const {
    // Without a catalogue this stays empty, because the same library message then appears through
    // unavailableDescription.
    return library_ && hasCatalogue() ? toQString(library_->errorMessage()) : QString();
}

QString LocalModelsViewModel::actionFailure() const { return toQString(actionFailure_); }

QString LocalModelsViewModel::pendingRemovalModelID() const { return toQString(pendingRemoval_); }

QString LocalModelsViewModel::removalButtonText() const {
    // The pending id is resolved at each read, so the text is empty both when no removal is
    // pending and when the model has left the catalogue.
    const auto model = pendingRemoval_ ? catalogueModel(toQString(*pendingRemoval_)) : std::nullopt;
    return model ? toQString("Delete " + ModelCatalogueFormat::byteCount(LocalModelLibrary::declaredInstalledBytes(*model)))
                 : QString();
}

QString LocalModelsViewModel::removalMessage() const {
    const auto model = pendingRemoval_ ? catalogueModel(toQString(*pendingRemoval_)) : std::nullopt;
    if (!model) return {};
    // The size comes from the catalogue entry alone, not from measuring files on disk, hence
    // "approximately". The button text uses the same figure, so the two agree.
    return toQString("PLOVEN will unload " + model->displayName + " and remove approximately " +
                     ModelCatalogueFormat::byteCount(LocalModelLibrary::declaredInstalledBytes(*model)) +
                     " of app-managed model files. Sessions and licence acknowledgement history are retained.");
}

void LocalModelsViewModel::setActive(bool active) {
    // The timer's running state serves as the active flag, so a repeated call neither restarts the
    // interval nor emits the signal.
    if (active == memoryTimer_.isActive()) return;
    if (active) {
        // Read at once because the first tick comes only after a full interval, and the old
        // reading may date from before the view was last hidden.
        memory_ = host_.systemMemory();
        memoryTimer_.start();
        rebuild();
    } else {
        // Only the memory readings stop; library changes still rebuild the values while inactive.
        memoryTimer_.stop();
    }
    emit activeChanged();
}

void LocalModelsViewModel::openDetails(const QString& modelID) {
    const auto model = catalogueModel(modelID);
    // An id that does not resolve leaves the details that are already open untouched.
    if (!model) return;
    selectedDetail_ = model->id;
    rebuild();
}

void LocalModelsViewModel::closeDetails() {
    // A removal still waiting for confirmation is dropped too, so its question does not outlive
    // the details.
    pendingRemoval_.reset();
    selectedDetail_.reset();
    rebuild();
}

// Works on whichever consent set the caller passes. Setting the same value twice has no further
// effect, and the rebuild is needed because the details and their buttons are derived from these
// sets.
void LocalModelsViewModel::setConsent(std::set<std::string>& set, const QString& modelID, bool on) {
    const std::string id = modelID.toStdString();
    if (on) {
        set.insert(id);
    } else {
        set.erase(id);
    }
    rebuild();
}

void LocalModelsViewModel::setTermsAccepted(const QString& modelID, bool accepted) { setConsent(acceptedTerms_, modelID, accepted); }

void LocalModelsViewModel::setNetworkAuthorized(const QString& modelID, bool authorized) {
    setConsent(acceptedNetwork_, modelID, authorized);
}

// Runs a request whose failure comes back through reportHostFailure rather than as a return value.
void LocalModelsViewModel::runHostAction(const CuratedModel& model, const std::function<void(const CuratedModel&)>& action) {
    if (!action) return;
    actionFailure_.reset();
    // Set before the action runs, because the workspace may raise its error during the call. Set
    // afterwards, that error would find nothing awaited and be dropped. The old failure is cleared
    // first for the same reason, so a new one is not wiped.
    awaitedHostModelID_ = model.id;
    action(model);
    rebuild();
}

void LocalModelsViewModel::perform(const QString& raw, const QString& modelID) {
    const auto action = modelRowAction(raw.toStdString());
    const auto model = catalogueModel(modelID);
    // Unknown actions, stale ids and a missing library end here without any effect.
    if (!action || !model || !library_) return;
    LocalModelLibrary& library = *library_;
    switch (*action) {
        case ModelRowAction::install: {
            // The same gate as the button's: the acknowledgement, or both consents now.
            const bool terms = acceptedTerms_.contains(model->id);
            const bool network = acceptedNetwork_.contains(model->id);
            // With no stored acknowledgement, ticking only the terms is not enough and nothing
            // starts. With one stored, the install goes ahead even if both boxes are clear.
            if (!library.hasAcceptedAcknowledgement(*model) && !(terms && network)) return;
            library.install(*model, terms, network);
            break;
        }
        case ModelRowAction::removeFromQueue: library.removeFromDownloadQueue(*model); break;
        case ModelRowAction::pauseInstallation: library.pauseInstallation(); break;
        case ModelRowAction::cancelInstallation: library.cancelInstallation(); break;
        case ModelRowAction::pauseAutomaticResume: library.pauseAutomaticResume(*model); break;
        case ModelRowAction::discardPausedInstallation: library.discardPausedInstallation(*model); break;
        case ModelRowAction::select: library.select(*model); break;
        case ModelRowAction::clearSelection:
            // A stale row never clears another model's selection.
            if (library.selectedModelID() == model->id) library.clearSelection();
            break;
        case ModelRowAction::designateFallback:
            // Marks the awaited outcome as something other than a removal. Otherwise a flag left
            // from a removal could let rebuild end this wait as soon as the model counts as not
            // installed.
            awaitsRemoval_ = false;
            runHostAction(*model, host_.designateFallback);
            break;
        case ModelRowAction::requestRemoval:
            // A protected model gets no confirmation question.
            if (library.managementProtection(*model)) return;
            // Only the question is opened here; the removal itself starts in confirmRemoval.
            pendingRemoval_ = model->id;
            rebuild();
            break;
        case ModelRowAction::none: break;
    }
}

// Accepts a narrower set of actions than perform, namely those that concern the download slot and
// the queue.
void LocalModelsViewModel::performDownloadActivity(const QString& raw, const QString& modelID) {
    const auto action = modelRowAction(raw.toStdString());
    const auto model = catalogueModel(modelID);
    if (!action || !model || !library_) return;
    switch (*action) {
        case ModelRowAction::install:
            // Resume under the stored acknowledgement only: the panel has no consent controls.
            if (library_->hasAcceptedAcknowledgement(*model)) library_->install(*model, false, false);
            break;
        case ModelRowAction::pauseInstallation: library_->pauseInstallation(); break;
        case ModelRowAction::cancelInstallation: library_->cancelInstallation(); break;
        case ModelRowAction::pauseAutomaticResume: library_->pauseAutomaticResume(*model); break;
        case ModelRowAction::discardPausedInstallation: library_->discardPausedInstallation(*model); break;
        case ModelRowAction::removeFromQueue: library_->removeFromDownloadQueue(*model); break;
        // Selection, fallback and removal are ignored when they arrive from the panel.
        default: break;
    }
}

void LocalModelsViewModel::dismissQueueNotice() {
    if (library_) library_->clearDownloadQueueNotice();
}

void LocalModelsViewModel::clearRefinements() {
    // The fields are set directly rather than through their setters, so three changes cost one
    // rebuild.
    query_.clear();
    filter_ = ModelCatalogueFilter::all;
    sort_ = ModelCatalogueSort::catalogue;
    rebuild();
}

void LocalModelsViewModel::confirmRemoval() {
    const auto model = pendingRemoval_ ? catalogueModel(toQString(*pendingRemoval_)) : std::nullopt;
    // Cleared before anything else happens, so the question closes whatever the outcome. The model
    // was copied above and remains usable.
    pendingRemoval_.reset();
    // The model left the catalogue while the question was open: nothing is removed, and the
    // rebuild only publishes the closed question.
    if (!model) {
        rebuild();
        return;
    }
    // Set before the call, because the rebuild at the end of runHostAction may already find the
    // model gone and must recognise that as the awaited result.
    awaitsRemoval_ = true;
    runHostAction(*model, host_.removeManaged);
}

void LocalModelsViewModel::cancelRemoval() {
    // No work has started at this point, so dropping the id is all that cancelling takes.
    pendingRemoval_.reset();
    rebuild();
}

void LocalModelsViewModel::acknowledgeInstallationAlert() {
    // The message belongs to the library, so it is cleared there; this object keeps no copy.
    if (library_) library_->setErrorMessage(std::nullopt);
}

void LocalModelsViewModel::acknowledgeActionFailure() {
    actionFailure_.reset();
    rebuild();
}

bool LocalModelsViewModel::openLink(const QString& url) {
    // A false result covers both a link refused here and one the desktop could not open, so the
    // caller cannot tell them apart.
    if (!isOpenableHttpsLink(url.toStdString())) return false;
    return QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}

void LocalModelsViewModel::reportHostFailure(const std::string& message) {
    // An error that arrives while nothing is awaited belongs to another part of the workspace and
    // is ignored. The first error taken ends the wait, so a second one for the same request does
    // not replace its message.
    if (!awaitedHostModelID_) return;
    awaitedHostModelID_.reset();
    awaitsRemoval_ = false;
    actionFailure_ = message;
    rebuild();
}

}  // namespace ploven
