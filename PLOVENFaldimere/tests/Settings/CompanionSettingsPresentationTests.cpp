// The Companion page's rules: when a new outfit waves, when PLOVEN may be shown, and the voice card's
// profile picker over saved, voiceless and deleted profiles.
#include "PLOVENFaldimere/Settings/CompanionSettingsPresentation.hpp"

#include <gtest/gtest.h>

namespace ploven::companionSettingsPresentationTests {
namespace {

using Outfit = CompanionPlovenOutfit;
using P = CompanionSettingsPresentation;

}  // namespace

// The first row meets every condition and the others each break one: the outfit was already
// tannenbaum, the new outfit is another one (twice), reduced motion is on, or animations are off.
TEST(CompanionSettingsPresentation, OnlyAChangeToTannenbaumWithMotionAllowedWaves) {
    struct Case {
        Outfit current;
        Outfit next;
        bool reduceMotion;
        bool animations;
        bool waves;
    };
    const Case cases[] = {
        {Outfit::giftWrap, Outfit::tannenbaum, false, true, true},
        {Outfit::tannenbaum, Outfit::tannenbaum, false, true, false},
        {Outfit::tannenbaum, Outfit::giftWrap, false, true, false},
        {Outfit::original, Outfit::giftWrap, false, true, false},
        {Outfit::giftWrap, Outfit::tannenbaum, true, true, false},
        {Outfit::giftWrap, Outfit::tannenbaum, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(P::greetsOnOutfitChange(c.current, c.next, c.reduceMotion, c.animations), c.waves)
            << rawValue(c.current) << " to " << rawValue(c.next) << " reduce " << c.reduceMotion << " animations " << c.animations;
    }
}

// Runs through all four combinations of feature and store. Hiding stays enabled even when both are
// missing, so a PLOVEN already on screen can still be put away; showing needs both.
TEST(CompanionSettingsPresentation, HidingAlwaysWorksAndShowingNeedsTheFeatureAndTheStore) {
    EXPECT_EQ(P::showButtonTitle(true), "Hide PLOVEN");
    EXPECT_EQ(P::showButtonTitle(false), "Show PLOVEN");
    for (const bool feature : {false, true}) {
        for (const bool store : {false, true}) {
            EXPECT_TRUE(P::showButtonEnabled(true, feature, store));
            EXPECT_EQ(P::showButtonEnabled(false, feature, store), feature && store) << feature << store;
        }
    }
}

TEST(CompanionSettingsPresentation, TheVoicePickerListsProfilesAndKeepsADeletedChoiceVisible) {
    // The catalogue knows only "daniel", so Calm's voice is found while Old's voice, "retired", is
    // not.
    const ReaderVoiceCatalog catalog({{"daniel", "Daniel", "en-GB", ReaderVoiceQuality::standard}}, "en_GB");
    const ReaderVoiceProfile calm{UUID::random(), "Calm", "daniel", 0.5F, 1.0F, 1.0F};
    const ReaderVoiceProfile old{UUID::random(), "Old", "retired", 0.5F, 1.0F, 1.0F};
    const UUID deleted = UUID::random();
    using Option = CompanionVoiceProfileOption;
    // An option without an id follows the Reader. The last value is true here and for saved
    // profiles, including Old, whose missing voice is only noted in its title; it is false for a
    // deleted profile.
    const Option followReader{"Use Reader settings", std::nullopt, true};

    EXPECT_EQ(P::voiceProfileOptions({}, catalog, std::nullopt), std::vector<Option>{followReader});
    // The stored id matches no profile, so an entry is added that carries this id. Without it the
    // picker would have no option for the stored choice.
    EXPECT_EQ(P::voiceProfileOptions({}, catalog, deleted),
              (std::vector<Option>{followReader, {"Saved Voice Profile unavailable", deleted, false}}));
    EXPECT_EQ(P::voiceProfileOptions({calm, old}, catalog, calm.id),
              (std::vector<Option>{followReader, {"Calm", calm.id, true}, {"Old \u2014 voice unavailable", old.id, true}}));
    // The entry for a deleted profile comes after the saved ones. With calm.id selected, as above,
    // it is not added.
    EXPECT_EQ(P::voiceProfileOptions({calm}, catalog, deleted).back(), (Option{"Saved Voice Profile unavailable", deleted, false}));

    EXPECT_EQ(P::voiceExplanation(CompanionCharacter::ploven),
              "Choose a saved Reader profile for PLOVEN\u2019s voice, rate, pitch and volume. Use Reader settings follows "
              "your current Reader preferences. Changes apply when you next choose Read; they do not change other "
              "Sessions or a reading already in progress.");
    EXPECT_EQ(P::noProfilesNote(CompanionCharacter::ploven), "Create a profile in Reader settings to give PLOVEN a separate voice.");
}

}  // namespace ploven::companionSettingsPresentationTests
