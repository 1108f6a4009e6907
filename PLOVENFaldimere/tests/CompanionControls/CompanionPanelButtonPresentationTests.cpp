/*
 * Checks what the companion's panel buttons say and how they look as plain values, without drawing
 * a button. Static factories build a Presentation, some from a state or a placement, and two
 * tables compare the result field by field: first the texts and the caption's place, then fill,
 * icon, border and dimming. The last test follows an attention text through the Session window
 * button, from the badge to the accessibility value and hint.
 */
#include "PLOVENFaldimere/CompanionControls/CompanionPanelButtonPresentation.hpp"

#include <gtest/gtest.h>

namespace ploven::companionPanelButtonPresentationTests {
namespace {

using Presentation = CompanionPanelButtonPresentation;
using Fill = Presentation::Fill;
constexpr auto leading = CompanionHoverLabelEdge::leading;
constexpr auto trailing = CompanionHoverLabelEdge::trailing;

}  // namespace

// Caption and accessibility label are separate texts: the idle voice-chat button shows "Voice
// Chat" but is announced as "Use voice chat". A button that changes its action with its state
// changes its identifier too, as from companion-pause-voice-chat to companion-resume-voice-chat.
TEST(CompanionPanelButtonPresentation, EachButtonNamesItselfForTheCaptionAndForAccessibility) {
    const struct {
        Presentation button;
        std::string caption;
        CompanionHoverLabelEdge edge;
        // Handed through unchanged where the factory takes it, 112 and 60 in the table; the
        // buttons that take none are expected at 8.
        double topClearance;
        std::string label;
        // Holds a state where the button has one to tell, such as "Running" or "Paused"; {} in the
        // table is nullopt, no value at all.
        std::optional<std::string> value;
        std::optional<std::string> hint;
        std::string identifier;
    } cases[] = {
        {Presentation::voiceChat(false), "Voice Chat", trailing, 8, "Use voice chat", {}, {}, "companion-start-voice-chat"},
        {Presentation::voiceChat(true), "End voice chat", trailing, 8, "End voice chat", {}, {}, "companion-end-voice-chat"},
        {Presentation::voiceChatSend(), "Send spoken turn", trailing, 8, "Send spoken turn", {},
         "Finish recognition and send the current spoken turn without waiting for silence", "companion-send-spoken-turn"},
        {Presentation::voiceChatPause(false), "Pause voice chat", trailing, 8, "Pause voice chat", "Running",
         "Pause listening and spoken replies without ending this voice chat", "companion-pause-voice-chat"},
        {Presentation::voiceChatPause(true), "Resume voice chat", trailing, 8, "Resume voice chat", "Paused",
         "Continue this voice chat from its paused turn", "companion-resume-voice-chat"},
        {Presentation::sessionWindow(std::nullopt, leading, 112), "Sessions", leading, 112, "Sessions", "",
         "Show or hide PLOVEN\u2019s Session window", "companion-show-session-window"},
        {Presentation::settingsWindow(60), "Settings", leading, 60, "Settings", {},
         "Show or hide PLOVEN\u2019s Settings window", "companion-toggle-settings-window"},
        {Presentation::exitApplication(), "Exit PLOVEN", leading, 8, "Exit PLOVEN", {}, "Quit PLOVEN",
         "companion-exit-ploven"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.button.caption, c.caption) << c.identifier;
        EXPECT_EQ(c.button.captionEdge, c.edge) << c.identifier;
        EXPECT_EQ(c.button.captionTopClearance, c.topClearance) << c.identifier;
        EXPECT_EQ(c.button.accessibilityLabel, c.label) << c.identifier;
        EXPECT_EQ(c.button.accessibilityValue, c.value) << c.identifier;
        EXPECT_EQ(c.button.accessibilityHint, c.hint) << c.identifier;
        EXPECT_EQ(c.button.identifier, c.identifier);
    }
}

// The two bool factories swap in opposite directions: voiceChat goes from black to white when
// true, voiceChatPause from white to black. The window and exit buttons stay white and keep their
// look while disabled.
TEST(CompanionPanelButtonPresentation, OnlyTheVoiceChatButtonsDimAndTheirStateSwapsTheColours) {
    const struct {
        Presentation button;
        Fill fill;
        std::string icon;
        bool hasBorder;
        bool dims;
    } cases[] = {
        // The idle voice-chat button draws the waveform, not an icon.
        {Presentation::voiceChat(false), Fill::black, "", false, true},
        {Presentation::voiceChat(true), Fill::white, "xmark", true, true},
        {Presentation::voiceChatSend(), Fill::black, "arrow-up", true, true},
        {Presentation::voiceChatPause(false), Fill::white, "pause-fill", true, true},
        {Presentation::voiceChatPause(true), Fill::black, "play-fill", true, true},
        {Presentation::sessionWindow("Waiting", trailing, 8), Fill::white, "window", true, false},
        {Presentation::settingsWindow(8), Fill::white, "gearshape", true, false},
        {Presentation::exitApplication(), Fill::white, "power", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.button.fill, c.fill) << c.button.identifier;
        EXPECT_EQ(c.button.iconName, c.icon) << c.button.identifier;
        EXPECT_EQ(c.button.hasBorder, c.hasBorder) << c.button.identifier;
        EXPECT_EQ(c.button.dimsWhileDisabled, c.dims) << c.button.identifier;
    }
}

TEST(CompanionPanelButtonPresentation, AnyAttentionBadgesTheSessionWindowButtonAndBecomesItsValue) {
    // Built with the same edge and clearance as the badged button below, so the attention is the
    // one thing that differs.
    const Presentation calm = Presentation::sessionWindow(std::nullopt, trailing, 8);
    EXPECT_FALSE(calm.showsAttentionBadge);
    // The braced list holds plain literals; each is turned into a std::string here, which the
    // optional parameter and the comparisons then use.
    for (const std::string attention : {"The microphone is off.", ""}) {
        const Presentation badged = Presentation::sessionWindow(attention, trailing, 8);
        EXPECT_TRUE(badged.showsAttentionBadge) << attention;
        EXPECT_EQ(badged.accessibilityValue, attention);
        // The attention replaces the usual hint about showing or hiding the Session window.
        EXPECT_EQ(badged.accessibilityHint, "Show or hide Sessions to review the status");
        // The identifier must not follow the attention, or a lookup by it would lose the button
        // whenever the badge appears.
        EXPECT_EQ(badged.identifier, calm.identifier);
    }
}

}  // namespace ploven::companionPanelButtonPresentationTests
