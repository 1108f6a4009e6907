/*
 * Tests the reader's settings: the ranking of voices, the stored choice of voice, rate, pitch and
 * volume, and the voice profiles with their checks and their JSON document. Most tests set up the
 * installed voices and the store of a ReaderFixture first and call makeReader afterwards, because
 * the reader takes its starting state from both. Changes then go through the reader, and the tests
 * compare what it reports with what the store holds. Another makeReader on the same fixture stands
 * for a later start.
 */
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/Reader/ReaderTestSupport.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace ploven::readerServiceSettingsTests {
namespace {

using readerTesting::ReaderFixture;
using readerTesting::voice;
using Kind = ReaderVoiceProfileError::Kind;

// The four voices cover three quality tiers: Zoe and Lee are premium, Anna is enhanced, and Daniel
// has the quality the helper gives by default.
const ReaderVoice zoe = voice("zoe", "Zoe", "en-US", ReaderVoiceQuality::premium);
const ReaderVoice daniel = voice("daniel", "Daniel", "en-GB");
const ReaderVoice anna = voice("anna", "Anna", "de-DE", ReaderVoiceQuality::enhanced);
const ReaderVoice lee = voice("lee", "Lee", "en-AU", ReaderVoiceQuality::premium);

std::vector<std::string> names(const std::vector<ReaderVoice>& voices) {
    std::vector<std::string> result;
    for (const auto& v : voices) result.push_back(v.name);
    return result;
}

// The store holds raw bytes. This pair converts both ways without changing any, so documents can
// be compared byte for byte.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& data) { return {data.begin(), data.end()}; }

// Returns the kind of the profile error that the action throws. If nothing is thrown, it records a
// failure and returns profileChanged, which no test here expects, so the caller's comparison fails
// too. An exception of another type passes through and fails the test.
Kind thrownKind(const std::function<void()>& action) {
    try {
        action();
    } catch (const ReaderVoiceProfileError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "nothing was thrown";
    return Kind::profileChanged;
}

// Builds a valid profile with a new identifier, so that two of them can clash by name alone.
ReaderVoiceProfile profile(std::string name, std::string voiceIdentifier = "daniel") {
    return {UUID::random(), std::move(name), std::move(voiceIdentifier), 0.5F, 1.0F, 1.0F};
}

}  // namespace

TEST(ReaderVoiceCatalog, RanksGroupsAndRecommendsByLanguage) {
    const std::vector<ReaderVoice> installed{zoe, daniel, anna, lee, voice("zoe", "Zoe again", "en-US")};
    const ReaderVoiceCatalog catalog(installed, "en_GB");
    // Five voices go in and four come out, since "zoe" is there twice. Quality comes first in the
    // order, which puts the premium voices ahead of Anna and Daniel.
    EXPECT_EQ(names(catalog.voices), (std::vector<std::string>{"Lee", "Zoe", "Anna", "Daniel"}));
    // The locale is British, yet the Australian Lee is chosen over Daniel: the language has to
    // match, the region does not, and quality then decides.
    EXPECT_EQ(catalog.recommendedVoice, lee);
    EXPECT_EQ(names(catalog.groups.at(ReaderVoiceQuality::premium)), (std::vector<std::string>{"Lee", "Zoe"}));
    EXPECT_EQ(catalog.groups.size(), 3U);
    EXPECT_EQ(catalog.byIdentifier.at("zoe").name, "Zoe") << "the first of one identifier stays";
    EXPECT_EQ(ReaderVoiceCatalog({anna, daniel}, "de_CH").recommendedVoice, anna);
    // Without a voice of the locale's language, and for a locale that names none, the best English
    // voice reads, an American one among equally good ones.
    for (const char* locale : {"fr_FR", "", "C", "POSIX"}) EXPECT_EQ(ReaderVoiceCatalog(installed, locale).recommendedVoice, zoe) << locale;
    // As espeak-ng's voices are: one tier, Afrikaans first by name.
    const ReaderVoice afrikaans = voice("gmw/af", "Afrikaans", "af");
    const ReaderVoice caribbean = voice("gmw/en-029", "English (Caribbean)", "en-029");
    const ReaderVoice british = voice("gmw/en", "English (Great Britain)", "en-GB");
    const ReaderVoice american = voice("gmw/en-US", "English (America)", "en-US");
    const std::vector<ReaderVoice> espeak{afrikaans, caribbean, british, american};
    // The locale "C" names no language. Afrikaans heads the list, so simply taking the first voice
    // would be wrong for it.
    EXPECT_EQ(ReaderVoiceCatalog(espeak, "C").recommendedVoice, american);
    // By name the American voice would come before the Caribbean one. The voice expected here is
    // the one whose language tag, en-029, sorts first among the English ones.
    EXPECT_EQ(ReaderVoiceCatalog(espeak, "en_GB").recommendedVoice, caribbean) << "the first of the language, any region";
    EXPECT_EQ(ReaderVoiceCatalog(espeak, "af_ZA").recommendedVoice, afrikaans);
    EXPECT_EQ(ReaderVoiceCatalog({afrikaans}, "C").recommendedVoice, afrikaans) << "no English voice: the best of all";

    // "enm" is another language; numbers in names sort by value.
    const ReaderVoiceCatalog english({voice("m", "Middle", "enm"), voice("e", "Plain", "en")}, "en_US");
    // Comparing just the first two letters would take "enm" for English.
    EXPECT_EQ(english.recommendedVoice->identifier, "e");
    const ReaderVoiceCatalog numbered({voice("10", "Voice 10", "en-US"), voice("2", "Voice 2", "en-US")}, "en_US");
    // As plain text "Voice 10" would come first, because the character 1 sorts before 2.
    EXPECT_EQ(names(numbered.voices), (std::vector<std::string>{"Voice 2", "Voice 10"}));

    const ReaderVoiceCatalog empty({}, "en_GB");
    EXPECT_TRUE(empty.voices.empty());
    EXPECT_TRUE(empty.groups.empty());
    EXPECT_FALSE(empty.recommendedVoice);
}

TEST(ReaderServiceSettings, FirstStartWithoutVoicesWritesTheEmptyIdentifier) {
    ReaderFixture fixture;
    auto reader = fixture.makeReader();
    EXPECT_EQ(reader->rate(), 0.5F);
    EXPECT_EQ(reader->pitch(), 1.0F);
    EXPECT_EQ(reader->volume(), 1.0F);
    EXPECT_TRUE(reader->storedVoiceProfiles().empty());
    EXPECT_FALSE(reader->voiceProfileStorageWarning());
    // The key is written although there is nothing to choose. The later start below finds it and
    // keeps the empty choice, whereas a first start with a voice installed selects the recommended
    // one.
    EXPECT_EQ(fixture.store.string("reader.voiceIdentifier"), "");
    EXPECT_EQ(reader->voiceStatus(), "No installed system speech voice is available.");
    // A tab is no valid name either, but the voice error is the one raised: the missing voice is
    // noticed before the name is checked.
    EXPECT_EQ(thrownKind([&] { reader->saveCurrentProfile("\t"); }), Kind::invalidVoiceIdentifier);

    // Later starts keep the empty choice and use whatever voice is recommended then, without a fallback.
    fixture.driver->installed = {daniel};
    reader = fixture.makeReader();
    EXPECT_EQ(reader->selectedVoiceIdentifier(), "");
    EXPECT_FALSE(reader->isUsingFallbackVoice());
    EXPECT_EQ(reader->voiceStatus(), "Using Daniel (en-GB).");
    // The stored choice stays empty while the settings used for reading carry the voice that was
    // actually found.
    EXPECT_EQ(reader->currentReaderSettings().voiceIdentifier, "daniel");
}

TEST(ReaderServiceSettings, ClampsOnLoadWithoutWritingAndOnEveryWrite) {
    ReaderFixture fixture;
    fixture.driver->installed = {daniel};
    // Both stored values are out of range: 0.05 is below the lowest rate of 0.1, and 3 is above
    // the highest pitch of 2. The pitch is stored as an integer to show that this is read as a
    // number too.
    fixture.store.setNumber("reader.rate", 0.05);
    fixture.store.setInteger("reader.pitch", 3);
    auto reader = fixture.makeReader();
    EXPECT_EQ(reader->selectedVoiceIdentifier(), "daniel") << "the recommended voice on a first start";
    EXPECT_EQ(reader->rate(), 0.1F);
    EXPECT_EQ(reader->pitch(), 2.0F);
    // Clamping on load changes the value in use and leaves the stored one alone.
    EXPECT_EQ(fixture.store.number("reader.rate"), 0.05);

    QSignalSpy rateChanges(reader.get(), &ReaderService::rateChanged);
    reader->setRate(1.7F);
    EXPECT_EQ(reader->rate(), 1.0F);
    // A write, unlike a load, stores the clamped value: 1.7 becomes 1.0 in the store as well.
    EXPECT_EQ(fixture.store.number("reader.rate"), 1.0);
    reader->setRate(1.0F);
    EXPECT_EQ(rateChanges.count(), 1) << "an equal value is stored without notice";
    reader->setVolume(-0.2F);
    EXPECT_EQ(reader->volume(), 0.0F);
    // No number at all is no setting the synthesizer could use: it takes the default.
    reader->setPitch(std::numeric_limits<float>::quiet_NaN());
    // NaN compares false with both limits, so a plain clamp would let it through. The default is
    // used and stored in its place.
    EXPECT_EQ(reader->pitch(), 1.0F);
    EXPECT_EQ(fixture.store.number("reader.pitch"), 1.0);
    reader->setPitch(0.7F);
    // 0.7 has no exact binary form, so this holds only if the stored number converts back to the
    // very same float.
    EXPECT_EQ(fixture.makeReader()->pitch(), 0.7F) << "read back exactly";
}

TEST(ReaderServiceSettings, ReportsTheVoiceInUseAndTheFallback) {
    ReaderFixture fixture;
    fixture.driver->installed = {daniel, anna};
    auto reader = fixture.makeReader();
    // The choice is kept although no such voice is installed. Daniel steps in even though Anna has
    // the higher quality, because language counts before quality.
    reader->setSelectedVoiceIdentifier("gone");
    EXPECT_TRUE(reader->isUsingFallbackVoice());
    EXPECT_EQ(reader->voiceStatus(), "The saved voice is unavailable. PLOVEN is using Daniel (en-GB).");
    EXPECT_EQ(reader->currentReaderSettings().voiceIdentifier, "daniel");
    reader->setSelectedVoiceIdentifier("anna");
    EXPECT_EQ(reader->voiceStatus(), "Using Anna (de-DE).");
    // The description joins name, language and quality with dashes and looks the voice up in the
    // catalogue; the next line shows what stands there when that finds nothing.
    EXPECT_EQ(reader->voiceDescription(profile("P", "anna")), "Anna \u2014 de-DE \u2014 Enhanced");
    EXPECT_EQ(reader->voiceDescription(profile("P", "gone")), "Saved voice unavailable on this computer");
}

TEST(ReaderServiceSettings, RebuildsTheCatalogueOncePerBurstOfNotices) {
    ReaderFixture fixture;
    fixture.driver->installed = {daniel};
    auto reader = fixture.makeReader();
    QSignalSpy catalogChanges(reader.get(), &ReaderService::voiceCatalogChanged);
    fixture.driver->installed = {daniel, anna};
    // The list is changed first, then ten notices follow without the event loop running in
    // between. After 50 milliseconds there must still be no rebuild, which shows that the reader
    // waits for the burst to settle and does not act on the first notice.
    for (int i = 0; i < 10; ++i) fixture.center.postAvailableVoicesChanged();
    eventLoopTesting::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(catalogChanges.count(), 0);
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return catalogChanges.count() == 1; }));
    EXPECT_EQ(reader->voiceCatalog().voices.size(), 2U);
    // The same voices again: nobody is told.
    fixture.center.postAvailableVoicesChanged();
    // This has to be longer than the reader's own delay, or the count would be checked before a
    // rebuild could have happened.
    eventLoopTesting::spinFor(std::chrono::milliseconds(250));
    EXPECT_EQ(catalogChanges.count(), 1);
}

TEST(ReaderVoiceProfilePolicy, ValidatesNamesVoicesAndValues) {
    // White space at both ends is removed, the space inside the name stays.
    EXPECT_EQ(ReaderVoiceProfilePolicy::validatedName("\t  Calm voice \n"), "Calm voice");
    // Exactly 80 characters: 79 letters and an e with a combining accent, which counts as one
    // although it takes three bytes. The limit is thus in characters; the name has 82 bytes.
    EXPECT_EQ(ReaderVoiceProfilePolicy::validatedName(std::string(79, 'a') + "e\u0301"), std::string(79, 'a') + "e\u0301");
    // Inside a name a tab is refused, not removed, and so is a zero-width space, which could not
    // be seen.
    for (const std::string& bad : {std::string(81, 'a'), std::string(""), std::string("   "), std::string("a\tb"),
                                  std::string("a\u200Bb")}) {
        EXPECT_EQ(thrownKind([&] { ReaderVoiceProfilePolicy::validatedName(bad); }), Kind::invalidName) << bad;
    }
    // Each case breaks a single rule, so the kind can come from that rule alone. Validation does
    // not repair anything: " P" is refused where validatedName would trim it, and a rate of 1.5 is
    // refused where setRate would clamp it.
    const struct {
        std::string name;
        ReaderVoiceProfile profile;
        Kind kind;
    } cases[] = {
        {"untrimmed name", {UUID::random(), " P", "v", 0.5F, 1, 1}, Kind::invalidName},
        {"empty voice", {UUID::random(), "P", "", 0.5F, 1, 1}, Kind::invalidVoiceIdentifier},
        {"long voice", {UUID::random(), "P", std::string(513, 'v'), 0.5F, 1, 1}, Kind::invalidVoiceIdentifier},
        {"control in voice", {UUID::random(), "P", "v\n", 0.5F, 1, 1}, Kind::invalidVoiceIdentifier},
        {"rate", {UUID::random(), "P", "v", 1.5F, 1, 1}, Kind::invalidPlaybackValues},
        {"pitch", {UUID::random(), "P", "v", 0.5F, 0.4F, 1}, Kind::invalidPlaybackValues},
        {"volume", {UUID::random(), "P", "v", 0.5F, 1, std::numeric_limits<float>::quiet_NaN()}, Kind::invalidPlaybackValues},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thrownKind([&] { ReaderVoiceProfilePolicy::validate(c.profile); }), c.kind) << c.name;
    }
    // The names differ in letter case only and still count as the same.
    ReaderVoiceProfile a = profile("Same");
    ReaderVoiceProfile b = profile("same");
    EXPECT_EQ(thrownKind([&] { ReaderVoiceProfilePolicy::validate(std::vector{a, b}); }), Kind::duplicateName);
    // The second profile now has the first one's identifier as well as a name with outer spaces,
    // which makes the order of the checks visible.
    b.id = a.id;
    b.name = " bad ";
    EXPECT_EQ(thrownKind([&] { ReaderVoiceProfilePolicy::validate(std::vector{a, b}); }), Kind::duplicateIdentifier)
        << "identifiers are checked first";
    EXPECT_NO_THROW(ReaderVoiceProfilePolicy::validate(std::vector<ReaderVoiceProfile>{}));
    EXPECT_EQ(ReaderVoiceProfileError(Kind::invalidName).what(),
              std::string("Profile names must contain 1\u201380 characters and no control characters."));
}

TEST(ReaderServiceSettings, SavesRenamesAppliesAndDeletesProfiles) {
    ReaderFixture fixture;
    fixture.driver->installed = {daniel, anna};
    auto reader = fixture.makeReader();
    // Nothing is installed under this identifier, so the profile saved below has to record the
    // fallback voice. Otherwise it would name a missing voice from the start.
    reader->setSelectedVoiceIdentifier("gone");
    reader->setRate(0.7F);
    const ReaderVoiceProfile calm = reader->saveCurrentProfile("  Calm  ");
    EXPECT_EQ(calm.name, "Calm");
    EXPECT_EQ(calm.voiceIdentifier, "daniel") << "the voice actually in use";
    EXPECT_EQ(calm.rate, 0.7F);
    // Letter case does not make a name new, and the refused save must leave the list at one
    // profile.
    EXPECT_EQ(thrownKind([&] { reader->saveCurrentProfile("CALM"); }), Kind::duplicateName);
    EXPECT_EQ(reader->storedVoiceProfiles().size(), 1U);

    const auto document = text(*fixture.store.data("reader.voiceProfiles.v1"));
    // The exact text is compared: keys in alphabetical order, no white space, and the rate as 0.7
    // rather than the 0.699999988 that the float holds when it is widened to a double.
    EXPECT_EQ(document, R"({"profiles":[{"id":")" + calm.id.uuidString() +
                            R"(","name":"Calm","pitch":1.0,"rate":0.7,"voiceIdentifier":"daniel","volume":1.0}],"schemaVersion":1})");

    reader->setSelectedVoiceIdentifier("anna");
    const ReaderVoiceProfile other = reader->saveCurrentProfile("Other");
    // A profile may take its own name in another letter case, so it must not be counted as its own
    // duplicate. The name of another profile is still refused.
    reader->renameVoiceProfile(calm.id, "calm");
    EXPECT_EQ(reader->storedVoiceProfiles()[0].name, "calm");
    EXPECT_EQ(thrownKind([&] { reader->renameVoiceProfile(calm.id, "OTHER"); }), Kind::duplicateName);
    EXPECT_EQ(thrownKind([&] { reader->renameVoiceProfile(UUID::random(), "X"); }), Kind::profileNotFound);
    EXPECT_EQ(thrownKind([&] { reader->deleteVoiceProfile(UUID::random()); }), Kind::profileNotFound);

    reader->setRate(0.2F);
    // The profile was saved with a rate of 0.7 and the reader is now at 0.2; one differing value
    // is enough for no match.
    EXPECT_FALSE(reader->voiceProfileMatchesCurrentSettings(other));
    reader->applyVoiceProfile(other.id);
    EXPECT_TRUE(reader->voiceProfileMatchesCurrentSettings(other));
    // The smallest possible step upwards from the saved rate. The comparison is exact and allows
    // no tolerance.
    reader->setRate(std::nextafter(other.rate, 1.0F));
    EXPECT_FALSE(reader->voiceProfileMatchesCurrentSettings(other));

    reader->deleteVoiceProfile(other.id);
    EXPECT_EQ(reader->storedVoiceProfiles().size(), 1U);
    // A new reader loads the same list, so the deletion has reached the store.
    EXPECT_EQ(fixture.makeReader()->storedVoiceProfiles(), reader->storedVoiceProfiles());
}

// Listed as the file manager sorts names: letter case ignored, numbers by value; names that compare
// equal keep the order they were stored in.
TEST(ReaderServiceSettings, ListsProfilesByNameKeepingTheStoredOrderOfEqualNames) {
    ReaderFixture fixture;
    fixture.driver->installed = {daniel};
    auto reader = fixture.makeReader();
    const auto first = profile("Voice 10");
    const auto equalA = profile("Calm");
    const auto second = profile("voice 2");
    const auto third = profile("Voice 1");
    // A full-width letter: the same name to the order, another one to the store's letter-case check.
    const auto equalB = profile("\uFF23alm");
    reader->replaceVoiceProfiles({first, equalB, second, third, equalA});
    std::vector<std::string> listed;
    for (const auto& p : reader->voiceProfiles()) listed.push_back(p.name);
    // The full-width name was stored before "Calm" and therefore stays ahead of it. The voices
    // follow as 1, 2, 10 by value, with the small v of "voice 2" making no difference.
    EXPECT_EQ(listed, (std::vector<std::string>{"\uFF23alm", "Calm", "Voice 1", "voice 2", "Voice 10"}));
    EXPECT_EQ(reader->storedVoiceProfiles().front().name, "Voice 10") << "the stored order is kept";
}

TEST(ReaderServiceSettings, AnUnreadableDocumentStartsEmptyAndStaysUntilReplaced) {
    const std::string good = R"({"id":"6B1E4D2C-8F0A-4C3B-9D7E-112233445566","name":"P","pitch":1,"rate":0.5,"voiceIdentifier":"v","volume":1})";
    // In order: no JSON, a schema version of 2, a name with a leading space, the same profile
    // twice, a rate above 1.0, no voice identifier, and a rate that no float can hold. With the
    // repeated profile neither copy is loaded; a document is taken whole or not at all.
    const std::string cases[] = {
        "not json",
        R"({"profiles":[)" + good + R"(],"schemaVersion":2})",
        R"({"profiles":[{"id":"6B1E4D2C-8F0A-4C3B-9D7E-112233445566","name":" P","pitch":1,"rate":0.5,"voiceIdentifier":"v","volume":1}],"schemaVersion":1})",
        R"({"profiles":[)" + good + "," + good + R"(],"schemaVersion":1})",
        R"({"profiles":[{"id":"6B1E4D2C-8F0A-4C3B-9D7E-112233445566","name":"P","pitch":1,"rate":1.5,"voiceIdentifier":"v","volume":1}],"schemaVersion":1})",
        R"({"profiles":[{"id":"6B1E4D2C-8F0A-4C3B-9D7E-112233445566","name":"P","pitch":1,"rate":0.5,"volume":1}],"schemaVersion":1})",
        R"({"profiles":[{"id":"6B1E4D2C-8F0A-4C3B-9D7E-112233445566","name":"P","pitch":1,"rate":1e300,"voiceIdentifier":"v","volume":1}],"schemaVersion":1})",
    };
    for (const auto& document : cases) {
        ReaderFixture fixture;
        fixture.store.setData("reader.voiceProfiles.v1", bytes(document));
        auto reader = fixture.makeReader();
        EXPECT_TRUE(reader->storedVoiceProfiles().empty()) << document;
        EXPECT_EQ(reader->voiceProfileStorageWarning(), "Saved Voice Profiles could not be read and were not loaded.");
        // The document that could not be read is still there, byte for byte. Loading must not
        // overwrite it, or the profiles in it would be lost at the first start.
        EXPECT_EQ(text(*fixture.store.data("reader.voiceProfiles.v1")), document);
        reader->resetPreferences(false);
        EXPECT_TRUE(reader->voiceProfileStorageWarning()) << "a reset that keeps profiles keeps the warning";
        // Replacing the profiles is what ends this state, even with an empty list: a new document
        // is written over the old one and the warning goes.
        reader->replaceVoiceProfiles({});
        EXPECT_FALSE(reader->voiceProfileStorageWarning());
        EXPECT_EQ(text(*fixture.store.data("reader.voiceProfiles.v1")), R"({"profiles":[],"schemaVersion":1})");
    }
    ReaderFixture fixture;
    // An unknown key does no harm to an otherwise valid document, and the whole number 1 serves as
    // pitch and volume.
    fixture.store.setData("reader.voiceProfiles.v1", bytes(R"({"profiles":[)" + good + R"(],"schemaVersion":1,"extra":0})"));
    EXPECT_EQ(fixture.makeReader()->storedVoiceProfiles().size(), 1U);
}

TEST(ReaderServiceSettings, ResolvesPlaybackSettingsAndTheirIssues) {
    ReaderFixture fixture;
    fixture.driver->installed = {daniel, anna};
    auto reader = fixture.makeReader();
    reader->setSelectedVoiceIdentifier("anna");
    reader->setPitch(1.5F);
    const ReaderVoiceProfile saved = reader->saveCurrentProfile("Mine");
    // With false the voice and the pitch go back to their defaults and the profiles stay, so the
    // profile now differs from the current settings.
    reader->resetPreferences(false);
    EXPECT_EQ(reader->selectedVoiceIdentifier(), "daniel");
    EXPECT_EQ(reader->pitch(), 1.0F);

    // The values come from the profile, although the reader itself is at Daniel and a pitch of
    // 1.0. Looking them up applies nothing.
    EXPECT_EQ(reader->playbackSettings(saved.id),
              (ReaderService::PlaybackSettings{.voiceIdentifier = "anna", .rate = 0.5F, .pitch = 1.5F, .volume = 1.0F}));
    EXPECT_FALSE(reader->voiceProfilePlaybackIssue(saved.id));
    // Having no profile selected is a normal state and not an issue; an identifier that matches no
    // profile is one, as shown below.
    EXPECT_FALSE(reader->voiceProfilePlaybackIssue(std::nullopt));
    EXPECT_EQ(reader->playbackSettings(std::nullopt), reader->currentReaderSettings());

    EXPECT_EQ(reader->voiceProfilePlaybackIssue(UUID::random()),
              "The selected Voice Profile is unavailable. New readings use your current Reader settings until you choose "
              "another profile.");
    fixture.driver->installed = {daniel};
    // The reader does not look at the driver's list by itself. This call rebuilds the catalogue at
    // once, without the delay that follows a notice.
    reader->refreshVoiceCatalog();
    // When the profile's voice is missing, the whole profile is set aside and not just the voice:
    // its pitch of 1.5 does not appear either.
    EXPECT_EQ(reader->playbackSettings(saved.id), reader->currentReaderSettings());
    EXPECT_EQ(reader->voiceProfilePlaybackIssue(saved.id),
              "The voice saved in Mine is unavailable on this computer. New readings use your current Reader settings "
              "until that voice is available or you choose another profile.");

    // Applying a profile whose voice is gone still applies it; the reader then falls back.
    reader->applyVoiceProfile(saved.id);
    // Applying differs from looking up: the missing voice becomes the reader's choice, and the
    // fallback is found from there.
    EXPECT_EQ(reader->selectedVoiceIdentifier(), "anna");
    EXPECT_TRUE(reader->isUsingFallbackVoice());

    // A message read with the profile speaks with its settings.
    fixture.driver->installed = {daniel, anna};
    reader->refreshVoiceCatalog();
    // With true the profiles go as well, and their key is removed from the store instead of being
    // left with an empty list.
    reader->resetPreferences(true);
    EXPECT_TRUE(reader->storedVoiceProfiles().empty());
    EXPECT_FALSE(fixture.store.contains("reader.voiceProfiles.v1"));
    // The identifier now belongs to no profile, and the reading starts all the same. Anna is
    // installed again, so hearing her here would mean that the deleted profile was still in use.
    reader->toggleMessage("A", "Text.", saved.id);
    EXPECT_EQ(fixture.driver->requests.back().voiceIdentifier, "daniel") << "a deleted profile reads with the current settings";
}

}  // namespace ploven::readerServiceSettingsTests
