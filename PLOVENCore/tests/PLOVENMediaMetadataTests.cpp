/*
 * Pins down the optional facts kept about an attachment: which of them a media kind must and must
 * not have, how they are written to and read from JSON, and how they compare and hash. Three
 * helpers give a valid set for images, audio and video, and the tests mostly change one fact of
 * such a set at a time. The last test covers the mapping from media kinds to model input types and
 * the text form of both enumerations.
 */
#include "PLOVENCore/RequestAssembly/PLOVENMediaMetadata.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace ploven::plovenMediaMetadataTests {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Fields left out of these designated initialisers stay absent, which is not the same as zero.
PLOVENMediaMetadata image() { return {.pixelWidth = 640, .pixelHeight = 480}; }
PLOVENMediaMetadata audio() { return {.durationMilliseconds = 1500, .sampleRateHz = 44100, .channelCount = 2}; }
PLOVENMediaMetadata video() {
    // The duration of 0 counts as present, and validation accepts it for video.
    return {.pixelWidth = 1920, .pixelHeight = 1080, .durationMilliseconds = 0, .nominalFrameRate = 29.97};
}

}  // namespace

TEST(PLOVENMediaMetadataTests, EachKindRequiresItsOwnFactsAndNoOthers) {
    struct Case {
        std::string name;
        PLOVENMediaMetadata metadata;
        PLOVENMediaKind kind;
        bool valid;
    };
    // Takes the metadata by value, so the change lands on a copy and is handed back to the row.
    auto with = [](PLOVENMediaMetadata metadata, auto change) {
        change(metadata);
        return metadata;
    };
    // Rows fail because a required fact is missing, a fact of another kind is present, or a value
    // is out of range. Width, channel count and sample rate must be above 0, and the rate finite
    // as well. For a PDF presence alone is enough to fail, so even a duration of 0 is refused.
    const Case cases[] = {
        {"image", image(), PLOVENMediaKind::image, true},
        {"audio", audio(), PLOVENMediaKind::audio, true},
        {"video with zero duration", video(), PLOVENMediaKind::video, true},
        {"empty pdf", {}, PLOVENMediaKind::pdf, true},
        {"empty image", {}, PLOVENMediaKind::image, false},
        {"image without height", with(image(), [](auto& m) { m.pixelHeight.reset(); }), PLOVENMediaKind::image, false},
        {"image with duration", with(image(), [](auto& m) { m.durationMilliseconds = 10; }), PLOVENMediaKind::image,
         false},
        {"image with zero width", with(image(), [](auto& m) { m.pixelWidth = 0; }), PLOVENMediaKind::image, false},
        {"audio without channels", with(audio(), [](auto& m) { m.channelCount.reset(); }), PLOVENMediaKind::audio,
         false},
        {"audio with zero channels", with(audio(), [](auto& m) { m.channelCount = 0; }), PLOVENMediaKind::audio, false},
        {"audio with negative duration", with(audio(), [](auto& m) { m.durationMilliseconds = -1; }),
         PLOVENMediaKind::audio, false},
        {"audio with pixels", with(audio(), [](auto& m) { m.pixelWidth = 1; }), PLOVENMediaKind::audio, false},
        {"audio with infinite rate", with(audio(), [](auto& m) { m.sampleRateHz = infinity; }), PLOVENMediaKind::audio,
         false},
        {"audio with NaN rate", with(audio(), [](auto& m) { m.sampleRateHz = notANumber; }), PLOVENMediaKind::audio,
         false},
        {"audio with zero rate", with(audio(), [](auto& m) { m.sampleRateHz = 0.0; }), PLOVENMediaKind::audio, false},
        {"video with sample rate", with(video(), [](auto& m) { m.sampleRateHz = 48000; }), PLOVENMediaKind::video,
         false},
        {"video with channels", with(video(), [](auto& m) { m.channelCount = 2; }), PLOVENMediaKind::video, false},
        {"video without frame rate", with(video(), [](auto& m) { m.nominalFrameRate.reset(); }),
         PLOVENMediaKind::video, false},
        {"video with negative frame rate", with(video(), [](auto& m) { m.nominalFrameRate = -30.0; }),
         PLOVENMediaKind::video, false},
        {"pdf with a width", {.pixelWidth = 10}, PLOVENMediaKind::pdf, false},
        {"pdf with a duration", {.durationMilliseconds = 0}, PLOVENMediaKind::pdf, false},
        {"image facts read as video", image(), PLOVENMediaKind::video, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.metadata.validate(c.kind), c.valid) << c.name;
}

TEST(PLOVENMediaMetadataTests, JSONWritesOnlyPresentFactsInTableOrder) {
    EXPECT_EQ(plainText(image().toJSON()), R"({"pixelWidth":640,"pixelHeight":480})");
    EXPECT_EQ(plainText(PLOVENMediaMetadata{}.toJSON()), "{}");

    // The positional values follow the table order. Together they suit no kind, yet they are
    // written and read back, so the JSON code does not validate. 4.5 and 7.25 are exact in binary.
    const PLOVENMediaMetadata all{1, 2, 3, 4.5, 6, 7.25};
    EXPECT_EQ(plainText(all.toJSON()),
              R"({"pixelWidth":1,"pixelHeight":2,"durationMilliseconds":3,"sampleRateHz":4.5,"channelCount":6,)"
              R"("nominalFrameRate":7.25})");
    EXPECT_EQ(decodeJSON<PLOVENMediaMetadata>(all.toJSON()), all);
    // A null counts as absent, and an unknown key is passed over.
    EXPECT_EQ(decodeJSON<PLOVENMediaMetadata>(parseJSON(R"({"pixelWidth":null,"other":1})")), PLOVENMediaMetadata{});
}

TEST(PLOVENMediaMetadataTests, DecodingRefusesWrongTypes) {
    // A number in quotes, a boolean for a number, a fraction for a whole number and an array for
    // the object: none of them is converted.
    for (const char* text : {R"({"pixelWidth":"640"})", R"({"sampleRateHz":true})", R"({"channelCount":1.5})", "[]"}) {
        EXPECT_THROW(decodeJSON<PLOVENMediaMetadata>(parseJSON(text)), JSONDecodingError) << text;
    }
}

TEST(PLOVENMediaMetadataTests, EqualityAndHashSeeEveryFieldAndPresence) {
    const std::hash<PLOVENMediaMetadata> hash;
    EXPECT_EQ(hash(audio()), hash(audio()));
    PLOVENMediaMetadata zeroDuration = image();
    // Present with 0 against absent: a hash that took 0 for a missing value would give both the
    // same result.
    zeroDuration.durationMilliseconds = 0;
    EXPECT_NE(zeroDuration, image());
    EXPECT_NE(hash(zeroDuration), hash(image()));
    PLOVENMediaMetadata otherRate = audio();
    otherRate.sampleRateHz = 48000;
    EXPECT_NE(otherRate, audio());
    EXPECT_NE(hash(otherRate), hash(audio()));
}

TEST(PLOVENMediaMetadataTests, KindsMapOntoModelInputs) {
    EXPECT_EQ(inputModality(PLOVENMediaKind::image), PLOVENModelInputModality::image);
    EXPECT_EQ(inputModality(PLOVENMediaKind::audio), PLOVENModelInputModality::audio);
    EXPECT_EQ(inputModality(PLOVENMediaKind::video), PLOVENModelInputModality::video);
    // PDF is the one kind whose input type has a different name.
    EXPECT_EQ(inputModality(PLOVENMediaKind::pdf), PLOVENModelInputModality::document);
    for (PLOVENMediaKind kind : allMediaKinds) EXPECT_EQ(enumFromText<PLOVENMediaKind>(enumText(kind)), kind);
    for (PLOVENModelInputModality modality : allModelInputModalities) {
        EXPECT_EQ(enumFromText<PLOVENModelInputModality>(enumText(modality)), modality);
    }
    EXPECT_EQ(enumText(PLOVENMediaKind::pdf), "pdf");
    EXPECT_EQ(enumText(PLOVENModelInputModality::document), "document");
    // Matching is case-sensitive. An unknown text gives no value here, while the JSON decoder on
    // the next line throws.
    EXPECT_FALSE(enumFromText<PLOVENMediaKind>("PDF"));
    EXPECT_THROW(decodeJSON<PLOVENModelInputModality>(Json("speech")), JSONDecodingError);
}

}  // namespace ploven::plovenMediaMetadataTests
