/*
 * Runs CompanionPreferences against a real settings file in a temporary folder and checks what a
 * start loads, migrates, writes and resets. Storage tests build a DefaultsFixture, seed the file
 * through its store, call load() for a start on that file, then compare the object's getters with
 * the raw keys. Seeding has to come before load() where a test is about what a start reads, and a
 * further load() plays the next start. The JSON, option and locale tests need no file.
 */
#include "PLOVENFaldimere/Companion/CompanionPreferences.hpp"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ploven::companionPreferencesTests {
namespace {

// The preferences own one store; the test reads and writes the same file through another.
struct DefaultsFixture {
    // Members initialise in declaration order: the folder must exist before its path is used for
    // the file, and the file before the store opens it. Destruction runs the other way, so the
    // folder is deleted last.
    QTemporaryDir folder;
    std::filesystem::path file = std::filesystem::path(folder.path().toStdString()) / "defaults.conf";
    UserDefaults store{file};

    // Opens a new store on the same file with each call, so anything a second load() sees must
    // have reached the file. The preferences are a QObject and cannot be copied; returning the
    // temporary directly builds it in the caller's variable.
    CompanionPreferences load() { return CompanionPreferences(UserDefaults(file)); }
};

// Names a setting in the per-character form, which the preferences read and write once migrated;
// flat() names the form without a character that the migration reads from.
std::string key(std::string_view suffix) { return CompanionPreferences::perCharacterKey(CompanionCharacter::ploven, suffix); }
std::string flat(std::string_view suffix) { return std::string("ploven.faldimere.companion.") + std::string(suffix); }

// The model choice is stored as data, not as a string, so its JSON text has to become bytes before
// it is seeded or compared.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Two valid choices that differ in both fields, so a test can tell which one was kept.
const CompanionModelChoice tiny{"ploven/tiny-chat", "0123456789abcdef"};
const CompanionModelChoice other{"ploven/other-chat", "fedcba9876543210"};

}  // namespace

// Pins the exact text of the written form, because later tests compare stored bytes with json().
// Reading is looser about layout, but strict about the required keys and their types.
TEST(CompanionModelChoice, ReadsAndWritesTheObjectFormWithItsFailures) {
    EXPECT_EQ(tiny.json(), R"({"local":{"id":"ploven/tiny-chat","revision":"0123456789abcdef"}})");
    EXPECT_EQ(CompanionModelChoice::fromJSON(tiny.json()), tiny);
    // Key order is free and unknown keys are ignored at both levels. "x" beside "local" does not
    // break the rule of one key, so only recognised keys are counted; that is also why a lone
    // "remote" fails with the same message as an empty object.
    EXPECT_EQ(CompanionModelChoice::fromJSON(R"({"x":1,"local":{"revision":"r","id":"i","extra":true}})"),
              (CompanionModelChoice{"i", "r"}));
    // An empty id reads; it is only the identifier rule that refuses it.
    const auto empty = CompanionModelChoice::fromJSON(R"({"local":{"id":"","revision":"r"}})");
    // Stops the test here on failure, since the next line dereferences the optional.
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->isValid());

    const struct {
        std::string_view text;
        std::string_view error;
    } failures[] = {
        {"{}", "Invalid number of keys found, expected one."},
        {R"({"remote":{"id":"i","revision":"r"}})", "Invalid number of keys found, expected one."},
        {R"({"local":{"id":"i"}})", "No value for key \"revision\"."},
        {R"({"local":{"id":3,"revision":"r"}})", "Expected a string for key \"id\"."},
        {R"({"local":"i"})", "Expected an object under \"local\"."},
        {"[]", "Expected an object."},
        {"{", "The data is not JSON."},
    };
    // The error string is new for each row, so a message left by the previous row cannot satisfy
    // this one.
    for (const auto& c : failures) {
        std::string error;
        EXPECT_FALSE(CompanionModelChoice::fromJSON(c.text, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// Two options with the same choice share an id even when their titles differ, while equality also
// looks at the title. A renamed option is thus the same entry with changed content.
TEST(CompanionModelOption, IsIdentifiedByItsChoiceButComparedWhole) {
    const CompanionModelOption a{tiny, "Local · Tiny", CompanionModelOption::Kind::local};
    const CompanionModelOption b{tiny, "Local · Tiny (renamed)", CompanionModelOption::Kind::local};
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a, b);
    // Raw values match by exact case: "Local" is a kind, "local" is not.
    EXPECT_EQ(CompanionModelOption::kindFromRawValue("Local"), CompanionModelOption::Kind::local);
    EXPECT_FALSE(CompanionModelOption::kindFromRawValue("local"));
}

// Starts on an empty file. The getters show the defaults in memory; the store shows that the
// migration also wrote them out under the per-character keys.
TEST(CompanionPreferences, AFirstStartMigratesToDefaultsAndWritesThePerCharacterKeys) {
    DefaultsFixture fixture;
    const CompanionPreferences preferences = fixture.load();
    EXPECT_FALSE(preferences.enabled());
    EXPECT_EQ(preferences.size(), CompanionSize::standard);
    EXPECT_EQ(preferences.plovenOutfit(), CompanionPlovenOutfit::giftWrap);
    EXPECT_FALSE(preferences.hasInitializedModelChoice());

    EXPECT_EQ(fixture.store.string(key("size")), "standard");
    EXPECT_EQ(fixture.store.string(key("plovenOutfit")), "giftWrap");
    EXPECT_EQ(fixture.store.boolean(key("animationsEnabled")), true);
    EXPECT_EQ(fixture.store.boolean(key("speaksVoiceReplies")), true);
    EXPECT_EQ(fixture.store.boolean(key("showsVoiceChatTranscript")), false);
    EXPECT_EQ(fixture.store.boolean(key("modelChoiceInitialized")), false);
    const auto locale = fixture.store.string(key("voiceLocaleIdentifier"));
    ASSERT_TRUE(locale);
    // Identifiers use a hyphen between language and region, as in en-GB, even where the system
    // writes en_GB.
    EXPECT_EQ(locale->find('_'), std::string::npos);
    EXPECT_EQ(*locale, CompanionPreferences::defaultLocaleIdentifier());
    // Optional settings without a value get no key at all, so absence in the store is how "none"
    // is recorded.
    EXPECT_FALSE(fixture.store.contains(key("modelChoice")));
    EXPECT_FALSE(fixture.store.contains(key("voiceProfileID")));
    // The version written here marks the migration as done; the reset test depends on it to keep
    // the next start from migrating again.
    EXPECT_EQ(fixture.store.integer(CompanionPreferences::profilesVersionKey), 1);
    EXPECT_EQ(fixture.store.string(CompanionPreferences::defaultCharacterKey), "ploven");
}

// Seeds just two flat keys. Size and choice are carried over, while the outfit, which has no flat
// value here, falls back to giftWrap.
TEST(CompanionPreferences, TheMigrationCarriesTheFlatKeysAndLeavesThemInPlace) {
    DefaultsFixture fixture;
    fixture.store.setString(flat("size"), "large");
    fixture.store.setData(flat("modelChoice"), bytes(tiny.json()));
    const CompanionPreferences preferences = fixture.load();
    EXPECT_EQ(preferences.size(), CompanionSize::large);
    EXPECT_EQ(preferences.modelChoice(CompanionCharacter::ploven), tiny);
    // No initialised flag was seeded: carrying over a choice is enough to count as initialised, so
    // a later automatic choice cannot replace the user's.
    EXPECT_TRUE(preferences.hasInitializedModelChoice());
    EXPECT_EQ(preferences.plovenOutfit(), CompanionPlovenOutfit::giftWrap);
    EXPECT_EQ(fixture.store.string(key("size")), "large");
    EXPECT_EQ(fixture.store.data(key("modelChoice")), bytes(tiny.json()));
    EXPECT_EQ(fixture.store.string(flat("size")), "large");
    EXPECT_TRUE(fixture.store.contains(flat("modelChoice")));
}

// The recognition language follows the system's locale; one that names no language (a fresh container's
// C.UTF-8) takes a language the recogniser has.
TEST(CompanionPreferences, TheDefaultRecognitionLanguageIsALanguage) {
    const std::vector<std::string> american{"en-US"};
    // A system locale that names a language wins even if the recogniser lacks it: en_GB gives
    // en-GB although the list holds only en-US. Otherwise the recogniser's list decides, with
    // en-US preferred wherever it stands: {de-DE, en-US} gives en-US, {de-DE} gives de-DE, and an
    // empty list gives en-US.
    const struct {
        const char* system;
        std::vector<std::string> recogniser;
        const char* expected;
    } cases[] = {
        {"en_GB", american, "en-GB"},
        {"fr_FR", american, "fr-FR"},
        {"C", american, "en-US"},
        {"C.UTF-8", {"de-DE", "en-US"}, "en-US"},
        {"POSIX", {"de-DE"}, "de-DE"},
        {"c", {}, "en-US"},
        {"", {}, "en-US"},
    };
    for (const auto& c : cases) EXPECT_EQ(CompanionPreferences::defaultLocaleIdentifier(c.system, c.recogniser), c.expected) << c.system;
    EXPECT_TRUE(CompanionPreferences::namesLanguage(CompanionPreferences::defaultLocaleIdentifier()));
}

TEST(CompanionPreferences, StoredValuesOutOfTheirLimitsReadAsDefaults) {
    // Each row pairs a function that seeds one bad or borderline value with one that checks what a
    // start makes of it. The lambdas capture nothing, which is what lets them convert to plain
    // function pointers; a row that captured a local would not compile.
    const struct {
        std::string_view what;
        void (*store)(UserDefaults&);
        void (*check)(const CompanionPreferences&);
    } cases[] = {
        {"unknown size", [](UserDefaults& d) { d.setString(key("size"), "huge"); },
         [](const CompanionPreferences& p) { EXPECT_EQ(p.size(), CompanionSize::standard); }},
        {"unknown outfit", [](UserDefaults& d) { d.setString(key("plovenOutfit"), "Original"); },
         [](const CompanionPreferences& p) { EXPECT_EQ(p.plovenOutfit(), CompanionPlovenOutfit::giftWrap); }},
        {"original outfit", [](UserDefaults& d) { d.setString(key("plovenOutfit"), "original"); },
         [](const CompanionPreferences& p) { EXPECT_EQ(p.plovenOutfit(), CompanionPlovenOutfit::original); }},
        {"animations as integer", [](UserDefaults& d) { d.setInteger(key("animationsEnabled"), 0); },
         [](const CompanionPreferences& p) { EXPECT_TRUE(p.animationsEnabled()); }},
        {"animations off", [](UserDefaults& d) { d.setBoolean(key("animationsEnabled"), false); },
         [](const CompanionPreferences& p) { EXPECT_FALSE(p.animationsEnabled()); }},
        {"locale of 101", [](UserDefaults& d) { d.setString(key("voiceLocaleIdentifier"), std::string(101, 'x')); },
         [](const CompanionPreferences& p) {
             // 101 characters are one too many, so the default is used; the row with 100 keeps its
             // value, which makes the limit inclusive.
             EXPECT_EQ(p.voiceLocaleIdentifier(CompanionCharacter::ploven), CompanionPreferences::defaultLocaleIdentifier());
         }},
        {"empty locale", [](UserDefaults& d) { d.setString(key("voiceLocaleIdentifier"), ""); },
         [](const CompanionPreferences& p) {
             EXPECT_EQ(p.voiceLocaleIdentifier(CompanionCharacter::ploven), CompanionPreferences::defaultLocaleIdentifier());
         }},
        {"C locale", [](UserDefaults& d) { d.setString(key("voiceLocaleIdentifier"), "C"); },
         [](const CompanionPreferences& p) {
             // "C" is within the length limit but names no language, so it is replaced as well.
             EXPECT_EQ(p.voiceLocaleIdentifier(CompanionCharacter::ploven), CompanionPreferences::defaultLocaleIdentifier());
         }},
        {"locale of 100", [](UserDefaults& d) { d.setString(key("voiceLocaleIdentifier"), std::string(100, 'x')); },
         [](const CompanionPreferences& p) { EXPECT_EQ(p.voiceLocaleIdentifier(CompanionCharacter::ploven), std::string(100, 'x')); }},
        {"malformed voice profile", [](UserDefaults& d) { d.setString(key("voiceProfileID"), "not-a-uuid"); },
         [](const CompanionPreferences& p) { EXPECT_FALSE(p.voiceProfileID(CompanionCharacter::ploven)); }},
        {"undecodable choice", [](UserDefaults& d) { d.setData(key("modelChoice"), bytes("{\"local\":1}")); },
         [](const CompanionPreferences& p) {
             EXPECT_FALSE(p.modelChoice(CompanionCharacter::ploven));
             // The bytes do not decode, yet their presence still counts as an initialised choice.
             EXPECT_TRUE(p.hasInitializedModelChoice());
         }},
        {"choice past 4096 bytes",
         [](UserDefaults& d) {
             std::string json = tiny.json();
             // Pads with spaces before the last brace, so the text stays valid JSON and only its
             // length can be the reason for refusal. The choice takes 65 bytes, so 4032 spaces
             // bring it to 4097.
             json.insert(json.size() - 1, std::string(4097 - json.size(), ' '));
             d.setData(key("modelChoice"), bytes(json));
         },
         [](const CompanionPreferences& p) { EXPECT_FALSE(p.modelChoice(CompanionCharacter::ploven)); }},
        {"choice of 4096 bytes",
         [](UserDefaults& d) {
             std::string json = tiny.json();
             // Same padding with one space less, 4031, which lands exactly on the limit and must
             // still decode to the same choice.
             json.insert(json.size() - 1, std::string(4096 - json.size(), ' '));
             d.setData(key("modelChoice"), bytes(json));
         },
         [](const CompanionPreferences& p) { EXPECT_EQ(p.modelChoice(CompanionCharacter::ploven), tiny); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DefaultsFixture fixture;
        // With a profile version in the file, load() takes the per-character keys as they stand
        // instead of filling them from the flat ones. The 2 lies above the 1 a migration writes,
        // so a higher version has to count as migrated too.
        fixture.store.setInteger(CompanionPreferences::profilesVersionKey, 2);
        c.store(fixture.store);
        c.check(fixture.load());
    }
}

// Follows the choice and its initialised flag through one sequence; each step starts from the
// state the previous one left, so the order matters.
TEST(CompanionPreferences, ModelChoiceIsStoredOnceAndRestoredOnlyWhenConsistent) {
    DefaultsFixture fixture;
    CompanionPreferences preferences = fixture.load();
    // A blank id is refused and does not use up the single initialisation: the next call with a
    // valid choice still succeeds, and only the one after it is turned away.
    EXPECT_FALSE(preferences.initializeModelChoiceIfNeeded(CompanionModelChoice{" ", "r"}));
    EXPECT_TRUE(preferences.initializeModelChoiceIfNeeded(tiny));
    EXPECT_FALSE(preferences.initializeModelChoiceIfNeeded(other));
    EXPECT_EQ(preferences.modelChoice(CompanionCharacter::ploven), tiny);

    // Clearing the choice removes its data but leaves the flag set. A deliberate "none" therefore
    // survives, and initializeModelChoiceIfNeeded() does not fill it again.
    preferences.setModelChoice(std::nullopt, CompanionCharacter::ploven);
    EXPECT_FALSE(fixture.store.contains(key("modelChoice")));
    EXPECT_EQ(fixture.store.boolean(key("modelChoiceInitialized")), true);
    EXPECT_FALSE(preferences.initializeModelChoiceIfNeeded(tiny));

    // A choice paired with an uninitialised flag contradicts itself, so the restore changes
    // nothing. The next call has a consistent pair but an invalid id, and is ignored too.
    preferences.restoreModelChoice(other, false);
    EXPECT_FALSE(preferences.modelChoice(CompanionCharacter::ploven));
    preferences.restoreModelChoice(CompanionModelChoice{"id\twith tab", "r"}, true);
    EXPECT_FALSE(preferences.modelChoice(CompanionCharacter::ploven));
    preferences.restoreModelChoice(other, true);
    EXPECT_EQ(preferences.modelChoice(CompanionCharacter::ploven), other);
    EXPECT_EQ(fixture.store.data(key("modelChoice")), bytes(other.json()));
    // No choice and no flag is a consistent pair, so it is accepted and takes the preferences back
    // to the uninitialised state.
    preferences.restoreModelChoice(std::nullopt, false);
    EXPECT_FALSE(preferences.modelChoice(CompanionCharacter::ploven));
    EXPECT_FALSE(preferences.hasInitializedModelChoice());
    // What was stored reads back the same after a new start.
    EXPECT_FALSE(fixture.load().hasInitializedModelChoice());
}

// Announcement rules differ by setter: sidebar and enabled signal only on a change, whereas
// setting the size signals even when the value stays the same.
TEST(CompanionPreferences, SettersWriteThroughAndAnnounceAsTheirRulesSay) {
    DefaultsFixture fixture;
    CompanionPreferences preferences = fixture.load();
    QSignalSpy sidebar(&preferences, &CompanionPreferences::showsSidebarCompanionChanged);
    QSignalSpy configurations(&preferences, &CompanionPreferences::configurationsChanged);
    QSignalSpy enabled(&preferences, &CompanionPreferences::enabledChanged);

    // Removes the key first, so that finding false afterwards proves the setter wrote it. The
    // value was already false, hence a write without a signal.
    fixture.store.remove(CompanionPreferences::showsSidebarCompanionKey);
    preferences.setShowsSidebarCompanion(false);
    EXPECT_EQ(sidebar.count(), 0);
    EXPECT_EQ(fixture.store.boolean(CompanionPreferences::showsSidebarCompanionKey), false);
    preferences.setShowsSidebarCompanion(true);
    EXPECT_EQ(sidebar.count(), 1);

    // Standard is already the current size, yet one signal is expected.
    preferences.setSize(CompanionSize::standard);
    EXPECT_EQ(configurations.count(), 1);
    const UUID profile = UUID::random();
    preferences.setVoiceProfileID(profile, CompanionCharacter::ploven);
    preferences.setPlovenOutfit(CompanionPlovenOutfit::tannenbaum);
    preferences.setShowsVoiceChatTranscript(true, CompanionCharacter::ploven);
    EXPECT_EQ(fixture.store.string(key("voiceProfileID")), profile.uuidString());
    preferences.setVoiceProfileID(std::nullopt, CompanionCharacter::ploven);
    EXPECT_FALSE(fixture.store.contains(key("voiceProfileID")));

    preferences.setEnabled(true);
    preferences.setEnabled(true);
    EXPECT_EQ(enabled.count(), 1);

    // Loaded while the first preferences object is still alive, so the values must have been
    // written by the setters themselves and not on destruction.
    const CompanionPreferences reloaded = fixture.load();
    EXPECT_TRUE(reloaded.showsSidebarCompanion());
    EXPECT_EQ(reloaded.plovenOutfit(), CompanionPlovenOutfit::tannenbaum);
    EXPECT_TRUE(reloaded.showsVoiceChatTranscript(CompanionCharacter::ploven));
    // Enabled was switched on above but a new start begins switched off: this setting lasts for
    // the running object only.
    EXPECT_FALSE(reloaded.enabled());
}

// The migration leaves flat keys in place, so reset() has to delete both forms of key, while the
// version must stay or the next start would migrate again.
TEST(CompanionPreferences, ResetRemovesEveryCompanionKeyButTheProfileVersion) {
    DefaultsFixture fixture;
    // Only the presence of these keys matters here; "x" is a placeholder value, not a meaningful
    // setting.
    for (const std::string_view suffix : {"enabled", "presentation", "position", "onTop", "size"}) {
        fixture.store.setString(flat(suffix), "x");
    }
    CompanionPreferences preferences = fixture.load();
    preferences.setEnabled(true);
    preferences.setShowsSidebarCompanion(true);
    preferences.setModelChoice(tiny, CompanionCharacter::ploven);
    preferences.setVoiceProfileID(UUID::random(), CompanionCharacter::ploven);
    preferences.reset();

    EXPECT_FALSE(preferences.enabled());
    EXPECT_FALSE(preferences.modelChoice(CompanionCharacter::ploven));
    EXPECT_FALSE(preferences.hasInitializedModelChoice());
    for (const std::string_view suffix : {"size", "animationsEnabled", "plovenOutfit", "modelChoice",
                                          "modelChoiceInitialized", "voiceProfileID", "voiceLocaleIdentifier",
                                          "speaksVoiceReplies", "showsVoiceChatTranscript"}) {
        EXPECT_FALSE(fixture.store.contains(key(suffix))) << suffix;
    }
    for (const std::string_view suffix : {"enabled", "presentation", "position", "character", "defaultCharacter", "size",
                                          "onTop", "showsSidebarCompanion"}) {
        EXPECT_FALSE(fixture.store.contains(flat(suffix))) << suffix;
    }
    EXPECT_EQ(fixture.store.integer(CompanionPreferences::profilesVersionKey), 1);

    // The next start reads defaults and does not migrate again.
    const CompanionPreferences next = fixture.load();
    EXPECT_EQ(next.size(), CompanionSize::standard);
    // The defaults now come from memory: the size reads as standard, but unlike a migrating start,
    // this one writes no size key.
    EXPECT_FALSE(fixture.store.contains(key("size")));
    EXPECT_EQ(fixture.store.string(CompanionPreferences::defaultCharacterKey), "ploven");
}

}  // namespace ploven::companionPreferencesTests
