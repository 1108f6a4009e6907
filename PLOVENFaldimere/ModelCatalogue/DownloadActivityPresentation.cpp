/*
 * Derives the download activity panel from the library's current state in a single pass. The make
 * function asks the library which model blocks the download slot, lets summaryOf turn that model's
 * state into a status element and its buttons, and then numbers the waiting queue entries. The
 * caller must have looked up the acknowledgement for that same slot model, because the flag
 * decides whether Resume is enabled. The buttons carry only action values; carrying them out is
 * left to whoever receives the panel.
 */
#include "PLOVENFaldimere/ModelCatalogue/DownloadActivityPresentation.hpp"

#include "PLOVENFaldimere/ModelCatalogue/ModelInstallPresentation.hpp"
#include "PLOVENFaldimere/Presentation/ModelCatalogueFormat.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"

#include <algorithm>

namespace ploven {

namespace {

using Kind = LocalModelState::Kind;

// Expects the model that holds the slot. Each unfinished state gets one status element and two
// buttons, of which Cancel is the second.
DownloadActivityPresentation::Summary summaryOf(const LocalModelLibrary& library, const CuratedModel& model,
                                                bool hasAccepted, const Date& now) {
    // The stalled download holds up the queue; the texts say so only when something is queued.
    const bool queueWaits = !library.downloadQueue().empty();
    // The fragment brings its own end of sentence, so the texts below put it straight after the
    // percentage or date and let the library's message follow as a new sentence. A paused model
    // reads "Paused at", the percentage, then "." or "; queued downloads are waiting."
    const std::string waiting = queueWaits ? "; queued downloads are waiting." : ".";
    DownloadActivityPresentation::Summary summary;
    summary.modelID = model.id;
    summary.name = model.displayName;
    const LocalModelState state = library.state(model.id);
    const std::string percent = ModelCatalogueFormat::percent(state.fraction);
    // Resume asks the library to go on under the stored acknowledgement; without one it would be refused.
    const std::string resumeHelp =
        hasAccepted ? std::string() : "Open the model's details to review its terms and authorize the download again.";
    switch (state.kind) {
        case Kind::downloading: {
            ModelRowElement bar;
            bar.kind = ModelRowElement::Kind::progress;
            bar.progress = state.fraction;
            // The library may report a download before it has recorded a stage for it; the bar
            // then shows the preparing label.
            const auto stage = library.installStageByModelID().find(model.id);
            bar.text = ModelInstallPresentation::installStageLabel(
                stage != library.installStageByModelID().end() ? stage->second : LocalModelInstallStage::preparing());
            const auto transfer = library.transferProgressByModelID().find(model.id);
            // A missing transfer record is passed on as an empty optional, which leaves the label
            // only the fraction to work from.
            bar.detail = ModelInstallPresentation::progressValueLabel(
                transfer != library.transferProgressByModelID().end() ? std::optional(transfer->second) : std::nullopt,
                state.fraction);
            summary.status = std::move(bar);
            summary.buttons = {ModelRowElement::button("Pause", ModelRowAction::pauseInstallation),
                               ModelRowElement::button("Cancel", ModelRowAction::cancelInstallation)};
            break;
        }
        case Kind::waitingForNetwork:
            summary.status = ModelRowElement::label(
                "Waiting for network at " + percent + waiting + ModelCatalogueFormat::followingSentence(state.message),
                "network.slash", ModelRowColour::orange);
            // No transfer is running in this state, so Pause stops the automatic resume and Cancel
            // discards the partial installation, unlike the two actions offered while downloading.
            summary.buttons = {ModelRowElement::button("Pause", ModelRowAction::pauseAutomaticResume),
                               ModelRowElement::button("Cancel", ModelRowAction::discardPausedInstallation)};
            break;
        case Kind::retryScheduled:
            // Without a retry time the date falls back to now, so the text still names a moment
            // instead of reading an empty optional.
            summary.status =
                ModelRowElement::label("Retry scheduled from " + percent + " " +
                                           ModelCatalogueFormat::relativeDate(state.retryAt.value_or(now), now) +
                                           waiting + ModelCatalogueFormat::followingSentence(state.message),
                                       "arrow.clockwise.circle", ModelRowColour::orange);
            summary.buttons = {ModelRowElement::button("Pause", ModelRowAction::pauseAutomaticResume),
                               ModelRowElement::button("Cancel", ModelRowAction::discardPausedInstallation)};
            break;
        case Kind::paused:
            summary.status =
                ModelRowElement::label("Paused at " + percent + waiting, "pause.circle", ModelRowColour::standard);
            // Resume is the ordinary install action. It is tied to the stored acknowledgement, and
            // the help text is filled only when that is missing, to say where to give it.
            summary.buttons = {ModelRowElement::button("Resume", ModelRowAction::install, hasAccepted, resumeHelp),
                               ModelRowElement::button("Cancel", ModelRowAction::discardPausedInstallation)};
            break;
        case Kind::failed:
            // The text names Resume (the library's own message does too), so the panel offers it.
            summary.status = ModelRowElement::label("Needs attention: " + state.message + (queueWaits ? " Queued downloads are waiting." : ""),
                                         "exclamationmark.triangle", ModelRowColour::red);
            summary.buttons = {ModelRowElement::button("Resume", ModelRowAction::install, hasAccepted, resumeHelp),
                               ModelRowElement::button("Cancel", ModelRowAction::discardPausedInstallation)};
            break;
        // A settled model leaves the status empty and the buttons unset, so the summary carries
        // only its id and name.
        case Kind::notInstalled:
        case Kind::installed: break;
    }
    return summary;
}

}  // namespace

DownloadActivityPresentation DownloadActivityPresentation::make(const LocalModelLibrary& library,
                                                                const CuratedModelCatalogue& catalogue,
                                                                bool slotModelHasAccepted, const Date& now) {
    DownloadActivityPresentation panel;
    const std::optional<CuratedModel> slot = library.blockingDownloadModel();
    const auto& queue = library.downloadQueue();
    // Any one of the three is enough: a notice keeps the panel visible after the slot and the
    // queue have emptied.
    panel.isVisible = slot || !queue.empty() || library.downloadQueueNotice();
    if (!queue.empty()) panel.waitingText = std::to_string(queue.size()) + " waiting";
    panel.notice = library.downloadQueueNotice();
    if (slot) panel.summary = summaryOf(library, *slot, slotModelHasAccepted, now);
    for (std::size_t index = 0; index < queue.size(); ++index) {
        const auto model = std::find_if(catalogue.models.begin(), catalogue.models.end(),
                                        [&](const CuratedModel& candidate) { return candidate.id == queue[index].modelID; });
        // An entry whose model is not in the catalogue has no name to show and gets no row.
        if (model == catalogue.models.end()) continue;
        // The number is the place in the library's queue, not among the rows shown. If the second
        // of three entries has no catalogue model, the rows read "1." and "3." while the waiting
        // text still counts 3.
        panel.queue.push_back({queue[index].id.uuidString(), model->id, std::to_string(index + 1) + ". " + model->displayName});
    }
    return panel;
}

}  // namespace ploven
