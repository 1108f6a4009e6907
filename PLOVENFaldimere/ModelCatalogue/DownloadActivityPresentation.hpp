#pragma once

// The download activity panel: what holds the single download slot, what waits in the queue and the
// last queue notice, with the controls that act on them. Built again from the library on every
// change; the panel keeps nothing.

#include "PLOVENCore/Catalogue/CuratedModelCatalogue.hpp"
#include "PLOVENFaldimere/ModelCatalogue/ModelRowActions.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ploven {

class LocalModelLibrary;

struct DownloadActivityPresentation {
    struct Summary {
        std::string modelID;
        std::string name;
        // A progress bar while downloading; a status label otherwise (none for a settled model).
        std::optional<ModelRowElement> status;
        std::vector<ModelRowElement> buttons;
    };
    struct QueueRow {
        std::string itemID;
        std::string modelID;
        std::string text;
    };

    bool isVisible = false;
    // "3 waiting"; empty with an empty queue.
    std::string waitingText;
    std::optional<std::string> notice;
    std::optional<Summary> summary;
    std::vector<QueueRow> queue;

    // Main thread. `hasAccepted` answers whether the slot model's acknowledgement still holds: the
    // panel grants no consent, so its Resume works only on a stored acknowledgement.
    static DownloadActivityPresentation make(const LocalModelLibrary& library, const CuratedModelCatalogue& catalogue,
                                             bool slotModelHasAccepted, const Date& now = Date::now());
};

}  // namespace ploven
