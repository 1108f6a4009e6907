#pragma once

#include "Platform/Media/MediaSource.hpp"

#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class MediaStreamKind { video, audio, other };

struct MediaStreamInfo {
    int index = 0;
    MediaStreamKind kind = MediaStreamKind::other;
    std::string codec;                     // the decoder's short name ("h264", "aac", "pcm_s16le")
    std::optional<double> durationSeconds;
    int width = 0;                         // video: coded picture size, before any display rotation
    int height = 0;
    int rotationDegrees = 0;               // video: clockwise quarter turns × 90 that display applies
    std::optional<double> framesPerSecond; // video: average frame rate when the container knows it
    int sampleRate = 0;                    // audio
    int channelCount = 0;                  // audio
};

struct MediaInfo {
    std::string formatName;                // the demuxer's name ("mov,mp4,m4a,3gp,3g2,mj2", "wav")
    std::optional<double> durationSeconds; // of the whole file, when known
    std::vector<MediaStreamInfo> streams;
    std::optional<int> videoStream;        // index of the best video stream
    std::optional<int> audioStream;        // index of the best audio stream

    const MediaStreamInfo* stream(std::optional<int> index) const;
};

// Opens the media, reads its headers and returns what they say; decodes nothing. Throws MediaError.
MediaInfo probeMedia(const MediaSource& source);

}  // namespace platform
