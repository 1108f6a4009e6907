#pragma once

// The header data of one transcript message: who wrote it, with which model, when, in which state and
// how long the answer took. A pure function of the turn and the catalogue, so the same turn always
// gives the same header; the card formats the date and the duration for display.

#include "PLOVENCore/Catalogue/CuratedModelCatalogue.hpp"
#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/SessionData/PLOVENTurn.hpp"

#include <optional>
#include <string>

namespace ploven {

struct SessionMessagePresentation {
    std::string roleLabel;
    // The curated display name, or the turn's model id when the catalogue does not pin that revision.
    std::string modelDisplayName;
    std::string modelID;
    std::string modelRevision;
    Date timestampDate;
    // "Sent", "Started", "Completed", "Stopped" or "Failed".
    std::string timestampVerb;
    // Assistant turns only.
    std::optional<std::string> stateLabel;
    // Assistant turns with a completion time; never negative.
    std::optional<double> durationSeconds;

    static SessionMessagePresentation resolve(const PLOVENTurn& turn, const std::optional<CuratedModelCatalogue>& catalogue);

    // The header lines, an empty line and the message, joined by single line feeds.
    std::string copyWithMetadata(const std::string& message, const std::string& localizedTimestamp,
                                 const std::optional<std::string>& localizedDuration) const;

    friend bool operator==(const SessionMessagePresentation&, const SessionMessagePresentation&) = default;
};

}  // namespace ploven
