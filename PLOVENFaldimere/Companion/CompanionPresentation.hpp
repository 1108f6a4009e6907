#pragma once

// What the companion's panel says about the session it shows, as one value computed afresh from the
// session, its request and the reader: the caption under the character with its animation, the
// reaction to a request that has ended, and what the panel's controls may do. A control keeps the
// presentation it was drawn with and asks its guard, when used, whether the action still applies.
// And the sprite's data, compared whole so that an unchanged sprite is not rebuilt. Main thread.

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"
#include "PLOVENFaldimere/Companion/CompanionMotionPlaybackState.hpp"
#include "PLOVENFaldimere/Companion/CompanionPreferences.hpp"
#include "PLOVENFaldimere/Companion/CompanionVoiceInputState.hpp"
#include "PLOVENFaldimere/Reader/ReaderActivity.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModelTypes.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ploven {

class CompanionDesktopState;
class ReaderService;
class WorkspaceModel;

struct CompanionPresentation {
    static constexpr std::string_view noSessionTitle = "No Session selected";

    std::optional<UUID> sessionID;
    // The session's title, or "No Session selected".
    std::string sessionTitle;
    // The session's active companion request.
    std::optional<UUID> requestID;
    std::optional<UUID> latestAssistantID;
    // The reader's source while it reads (not a voice preview) a turn of this session.
    std::optional<std::string> readingSourceID;
    // The caption under the character: "Reading aloud", "Generating response", "Response ready", ...
    std::string status;
    CompanionAnimation animation = CompanionAnimation::idle;
    // With no request active: `review` for a completed latest reply, `failed` for a failed one.
    std::optional<CompanionAnimation> terminalReaction;
    // Reading is on and the latest reply has answer text.
    bool canRead = false;
    // A session that is not archived.
    bool canFocusComposer = false;
    bool canStop = false;
    bool isStopping = false;
    // Only with a request active.
    bool offersHardStop = false;

    // Pure; `session` may be null.
    CompanionPresentation(const PLOVENSession* session, const WorkspaceSessionRequestPhase& phase,
                          const std::optional<UUID>& requestID, bool isStopping, bool offersHardStop,
                          const ReaderActivity& readerActivity, bool readerEnabled);

    // The panel's presentation now: the call's session in call mode, else the panel's selected
    // session, with its request state, the reader's activity and whether reading is on.
    static CompanionPresentation ofPanel(const WorkspaceModel& model, const ReaderService& reader,
                                         const CompanionDesktopState& state);

    // The last turn of the assistant, whatever follows it; null when there is none.
    static const PLOVENTurn* latestAssistantTurn(const PLOVENSession& session);

    // Asked of the presentation a control was drawn with, `current` computed when it is used:
    // the same session is shown and the reader still reads the same source.
    bool permitsReadingStop(const CompanionPresentation& current) const;
    // The same session and the same latest reply are shown, and it can be read now.
    bool permitsReadLatest(const CompanionPresentation& current) const;

    friend bool operator==(const CompanionPresentation&, const CompanionPresentation&) = default;
};

// The character sprite's data; the panel hands it to the sprite view as a whole.
struct CompanionSpritePresentation {
    // Gaze sectors around the character, one per gaze pose.
    static constexpr int panelLookSectorCount = 64;

    CompanionCharacter character = CompanionCharacter::ploven;
    CompanionAnimation animation = CompanionAnimation::idle;
    // The sprite's width in points.
    double size = 0;
    bool isAnimating = false;
    // A look sector; none: straight ahead.
    std::optional<int> lookDirection;
    std::optional<CompanionMotionEvent> event;
    int lookSectorCount = panelLookSectorCount;
    bool isListening = false;
    CompanionPlovenOutfit outfit = CompanionPlovenOutfit::original;

    // The height of the frame the sprite is drawn in: one cell's aspect, 192 wide by 208 high.
    double frameHeight() const { return size * 208.0 / 192.0; }

    // What the panel's sprite depends on besides its presentation.
    struct PanelInputs {
        CompanionCharacter character = CompanionCharacter::ploven;
        CompanionPlovenOutfit outfit = CompanionPlovenOutfit::original;
        double size = 0;
        bool isVisible = true;
        // The companion is shown.
        bool enabled = true;
        // The character's own animation setting.
        bool animationsEnabled = true;
        bool reduceMotion = false;
        bool isConversationPaused = false;
        CompanionVoiceInputState inputState = CompanionVoiceInputState::idle;
        std::optional<int> lookDirection;
        std::optional<CompanionMotionEvent> event;
    };
    // The panel's sprite: still while a voice chat is paused; the end-of-reply animations play only
    // as one-shot motions, so the sprite shows `idle` in their place.
    static CompanionSpritePresentation panel(const CompanionPresentation& presentation, const PanelInputs& inputs);

    friend bool operator==(const CompanionSpritePresentation&, const CompanionSpritePresentation&) = default;
};

}  // namespace ploven
