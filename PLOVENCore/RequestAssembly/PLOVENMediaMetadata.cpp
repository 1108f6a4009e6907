#include "PLOVENCore/RequestAssembly/PLOVENMediaMetadata.hpp"

#include <cmath>

namespace ploven {

namespace {

enum class Presence { required, absent };

template <class T>
bool hasPresence(const std::optional<T>& value, Presence presence) {
    return value.has_value() == (presence == Presence::required);
}

bool positiveFinite(const std::optional<double>& value) { return !value || (std::isfinite(*value) && *value > 0); }
bool atLeast(const std::optional<std::int64_t>& value, std::int64_t minimum) { return !value || *value >= minimum; }

}  // namespace

bool PLOVENMediaMetadata::validate(PLOVENMediaKind kind) const {
    const bool inRange = atLeast(pixelWidth, 1) && atLeast(pixelHeight, 1) && atLeast(durationMilliseconds, 0) &&
                         positiveFinite(sampleRateHz) && atLeast(channelCount, 1) && positiveFinite(nominalFrameRate);
    if (!inRange) return false;

    constexpr Presence r = Presence::required;
    constexpr Presence a = Presence::absent;
    // Per kind: pixel width, pixel height, duration, sample rate, channels, frame rate.
    struct Shape {
        Presence width, height, duration, sampleRate, channels, frameRate;
    };
    Shape shape{a, a, a, a, a, a};
    switch (kind) {
        case PLOVENMediaKind::image: shape = {r, r, a, a, a, a}; break;
        case PLOVENMediaKind::audio: shape = {a, a, r, r, r, a}; break;
        // A video's own audio track is not described.
        case PLOVENMediaKind::video: shape = {r, r, r, a, a, r}; break;
        case PLOVENMediaKind::pdf: break;
    }
    return hasPresence(pixelWidth, shape.width) && hasPresence(pixelHeight, shape.height) &&
           hasPresence(durationMilliseconds, shape.duration) && hasPresence(sampleRateHz, shape.sampleRate) &&
           hasPresence(channelCount, shape.channels) && hasPresence(nominalFrameRate, shape.frameRate);
}

constexpr auto plovenMediaMetadataFields = jsonFields(
    jsonField("pixelWidth", &PLOVENMediaMetadata::pixelWidth),
    jsonField("pixelHeight", &PLOVENMediaMetadata::pixelHeight),
    jsonField("durationMilliseconds", &PLOVENMediaMetadata::durationMilliseconds),
    jsonField("sampleRateHz", &PLOVENMediaMetadata::sampleRateHz),
    jsonField("channelCount", &PLOVENMediaMetadata::channelCount),
    jsonField("nominalFrameRate", &PLOVENMediaMetadata::nominalFrameRate));

Json PLOVENMediaMetadata::toJSON(JSONForm form) const {
    return plovenMediaMetadataFields.encode(*this, form);
}

PLOVENMediaMetadata PLOVENMediaMetadata::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return plovenMediaMetadataFields.decode(json, context);
}

void PLOVENMediaMetadata::hash(Hasher& hasher) const { plovenMediaMetadataFields.hash(*this, hasher); }

}  // namespace ploven
