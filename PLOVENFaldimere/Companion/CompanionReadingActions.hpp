#pragma once

// The reading entries of the companion panel's options menu. Each entry keeps the presentation it
// was drawn with and acts only while the panel still shows what it was drawn for: "Stop Reading"
// stops the source it offered to stop, "Read Latest" reads the reply it offered and never an older
// one. Nothing is reported when an entry no longer applies. Main thread.

#include "PLOVENFaldimere/Companion/CompanionPresentation.hpp"

namespace ploven {

class CompanionDesktopState;
class CompanionPreferences;
class ReaderService;
class WorkspaceModel;

struct CompanionReadingActions {
    CompanionReadingActions() = delete;

    // Hands the session's latest reply to the reader, streaming while it still streams, with the
    // character's reading voice; true when it did. `session` is the displayed session, looked up anew.
    static bool readLatest(const CompanionPresentation& displayed, const CompanionPresentation& current,
                           const PLOVENSession* session, ReaderService& reader, const CompanionPreferences& preferences);

    // The menu's entries over the panel's models; `displayed` is the presentation the menu was drawn with.
    // "Stop Reading": true when it stopped the reading of the displayed source.
    static bool stopReading(const CompanionPresentation& displayed, const WorkspaceModel& model, ReaderService& reader,
                            const CompanionDesktopState& state);
    // "Read Latest": nothing for the reply that was there when the presentation began.
    static bool readLatest(const CompanionPresentation& displayed, const WorkspaceModel& model, ReaderService& reader,
                           const CompanionDesktopState& state);
    // Whether "Read Latest" is enabled in a menu drawn with `presentation`.
    static bool canReadLatest(const CompanionPresentation& presentation, const CompanionDesktopState& state);
};

}  // namespace ploven
