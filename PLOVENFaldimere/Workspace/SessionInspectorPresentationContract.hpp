#pragma once

// What a session view asks of the inspector when it shows one turn: which turn, whether the session's
// own section folds away, and which request sections open.

#include "PLOVENCore/Foundation/UUID.hpp"

#include <set>

namespace ploven::SessionInspectorPresentationContract {

enum class Section { selectedRequest, contextSent, performanceAndMemory, generationLifecycle };

struct Selection {
    UUID turnID;
    bool collapsesSessionMetadata = false;
    std::set<Section> expandedSections;

    // A turn with its request opened in full and the session's metadata folded away.
    static Selection inspecting(const UUID& turnID) {
        return {turnID, true,
                {Section::selectedRequest, Section::contextSent, Section::performanceAndMemory, Section::generationLifecycle}};
    }

    friend bool operator==(const Selection&, const Selection&) = default;
};

}  // namespace ploven::SessionInspectorPresentationContract
