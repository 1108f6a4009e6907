// Image, audio and video extraction through Platform/Media: headers only, read from the one open
// file the import holds (never the user's path), checked against the bounds the local models take.

#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"

#include "PLOVENFaldimere/Attachments/AttachmentSourceFile.hpp"
#include "Platform/Media/ImageCodec.hpp"
#include "Platform/Media/MediaError.hpp"
#include "Platform/Media/MediaProbe.hpp"
#include "Platform/Media/MediaSource.hpp"

#include <cmath>
#include <limits>

namespace ploven {

namespace {

using Reason = PLOVENAttachmentReason;

// Inclusive bound on either side, shared by images and videos: a side of exactly 32768 passes.
constexpr std::int64_t maximumSide = 32768;
// For large images this is the tighter bound. At four bytes a pixel, 32768 x 32768 would need 4
// GiB, so an image 32768 wide may have at most 4096 rows.
constexpr std::int64_t maximumDecodedImageBytes = 536'870'912;
// Both duration bounds are inclusive and are compared with the unrounded seconds: 30.0 passes,
// while 30.0004 is refused although it would round to 30000 ms.
constexpr double maximumAudioSeconds = 30.0;
constexpr double maximumVideoSeconds = 60.0;

constexpr std::string_view imageUndecodable = "The selected image could not be positively decoded by the image decoder.";
// The audio and video texts end in a colon and a space because the probe's error or
// corruptFileDescription is appended to them; the image text stands alone.
constexpr std::string_view audioUndecodable = "The selected audio file could not be positively decoded by FFmpeg: ";
constexpr std::string_view videoUndecodable = "The selected video file could not be positively decoded by FFmpeg: ";
// What the platform calls a file that opens but holds nothing it can use.
constexpr std::string_view corruptFileDescription = "The file couldn’t be opened because it isn’t in the correct format.";

// The extractors' own checks all refuse with mediaDecodeFailed, exceeded bounds included, so only
// the message tells a damaged file from one that is too long or too large.
PLOVENRejectedAttachment mediaRefusal(const AttachmentImportService::ExtractionInput& input, std::string message) {
    return PLOVENRejectedAttachment{
        .id = input.id, .displayName = input.displayName, .reason = Reason::mediaDecodeFailed, .message = std::move(message)};
}

// Hashes the file and checks the reference the attachment will travel as, so that a file the service
// could not be sent is refused now.
AttachmentImportService::ExtractionResult acceptedMedia(const AttachmentImportService::ExtractionInput& input,
                                                        PLOVENAttachmentFormat format, PLOVENMediaMetadata metadata) {
    // Reached only after an extractor's header checks have passed, so a file refused there is
    // never read in full for its hash.
    PLOVENAcceptedAttachment attachment;
    attachment.id = input.id;
    attachment.displayName = input.displayName;
    attachment.format = format;
    attachment.declaredMIMEType = input.declaredMIMEType;
    attachment.mediaMetadata = metadata;
    try {
        const AttachmentSourceFile::Digest digest = input.file.digest();
        // Size and hash come from the same pass over the file and so describe the same bytes; the
        // size noted at opening is not used here.
        attachment.byteCount = static_cast<std::int64_t>(digest.byteCount);
        attachment.contentSHA256 = digest.sha256;
    } catch (const std::exception& error) {
        return PLOVENRejectedAttachment{.id = input.id,
                                        .displayName = input.displayName,
                                        .reason = Reason::unreadableContent,
                                        .message = std::string("PLOVEN could not read this selected file: ") + error.what()};
    }
    // Asked for last, when format, size, digest and metadata are all set. A missing reference and
    // one that fails its validation are refused alike.
    const auto reference = attachment.runtimeMediaReference();
    if (!reference || !reference->validate()) {
        return PLOVENRejectedAttachment{.id = input.id,
                                        .displayName = input.displayName,
                                        .reason = Reason::mediaReferenceInvalid,
                                        .message = "This file's name cannot be stored safely. Rename the file and attach it again."};
    }
    return attachment;
}

// Rounds to the nearest millisecond: 12.3456 s becomes 12346. Callers must have checked that the
// value is finite and within bounds, because converting NaN or a huge double to an integer is
// undefined.
std::int64_t roundedMilliseconds(double seconds) { return static_cast<std::int64_t>(std::round(seconds * 1000.0)); }

}  // namespace

AttachmentImportService::ExtractionResult AttachmentImportService::extractImage(const ExtractionInput& input) {
    platform::ImageSize size;
    try {
        size = platform::readImageSize(input.file.mediaSource(input.displayName));
    } catch (const std::exception&) {
        // The decoder's own error text is dropped here, whereas audio and video append it to their
        // message.
        return mediaRefusal(input, std::string(imageUndecodable));
    }
    if (size.width < 1 || size.height < 1) return mediaRefusal(input, std::string(imageUndecodable));
    // Widened before the product is formed. 12000 x 10000 pixels take 480,000,000 bytes and pass;
    // 20000 x 10000 take 800,000,000 and are refused although both sides are in range.
    const std::int64_t width = size.width;
    const std::int64_t height = size.height;
    // Both sides fit in an int, so the product and four bytes a pixel fit in 64 bits.
    if (width > maximumSide || height > maximumSide || width * height * 4 > maximumDecodedImageBytes) {
        return mediaRefusal(input, "The selected image exceeds PLOVEN's 512 MiB decoded-image safety bound.");
    }
    return acceptedMedia(input, PLOVENAttachmentFormat::image, PLOVENMediaMetadata{.pixelWidth = width, .pixelHeight = height});
}

AttachmentImportService::ExtractionResult AttachmentImportService::extractAudio(const ExtractionInput& input) {
    platform::MediaInfo info;
    try {
        info = platform::probeMedia(input.file.mediaSource(input.displayName));
    } catch (const std::exception& error) {
        return mediaRefusal(input, std::string(audioUndecodable) + error.what());
    }
    const platform::MediaStreamInfo* audio = info.stream(info.audioStream);
    // A container can open and yet hold no audio stream, so the null test must come before the
    // stream's fields are read.
    if (!audio || !(audio->sampleRate > 0) || audio->channelCount <= 0) {
        return mediaRefusal(input, std::string(audioUndecodable) + std::string(corruptFileDescription));
    }
    // The stream's own duration goes before the container's, the reverse of the video order: 28 s
    // of audio in a 45 s container passes. With neither stated the value is 0.0.
    const double seconds = audio->durationSeconds.value_or(info.durationSeconds.value_or(0.0));
    // NaN compares false with both bounds and would slip through them, hence the separate test for
    // a finite value.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > maximumAudioSeconds) {
        return mediaRefusal(input, "Gemma 4 audio input is limited to 30 seconds.");
    }
    return acceptedMedia(input, PLOVENAttachmentFormat::audio,
                         PLOVENMediaMetadata{.durationMilliseconds = roundedMilliseconds(seconds),
                                             .sampleRateHz = static_cast<double>(audio->sampleRate),
                                             .channelCount = audio->channelCount});
}

AttachmentImportService::ExtractionResult AttachmentImportService::extractVideo(const ExtractionInput& input) {
    platform::MediaInfo info;
    try {
        info = platform::probeMedia(input.file.mediaSource(input.displayName));
    } catch (const std::exception& error) {
        return mediaRefusal(input, std::string(videoUndecodable) + error.what());
    }
    const platform::MediaStreamInfo* video = info.stream(info.videoStream);
    if (!video) return mediaRefusal(input, std::string(videoUndecodable) + std::string(corruptFileDescription));
    const std::string_view outOfBounds =
        "Gemma 4 video input is limited to a decodable track of at most 60 seconds and safe dimensions.";
    // The container's duration goes first here, and a file that states none at either level is
    // refused rather than counted as zero.
    const std::optional<double> seconds = info.durationSeconds ? info.durationSeconds : video->durationSeconds;
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0 || *seconds > maximumVideoSeconds) {
        return mediaRefusal(input, std::string(outOfBounds));
    }
    // As displayed: a quarter turn swaps the sides.
    const bool turned = (video->rotationDegrees / 90) % 2 != 0;
    // A rotation of 90 gives the quotient 1, so a 1920 x 1080 track is recorded as 1080 x 1920;
    // 180 gives 2 and swaps nothing. For -90 the remainder is -1, which is why the test above
    // compares with 0 and not with 1.
    const std::int64_t width = turned ? video->height : video->width;
    const std::int64_t height = turned ? video->width : video->height;
    // An unknown frame rate becomes 0.0, which the next test refuses.
    const double frameRate = video->framesPerSecond.value_or(0.0);
    // Only the sides are bounded here; the decoded-size bound applies to images alone.
    if (width < 1 || height < 1 || width > maximumSide || height > maximumSide || !std::isfinite(frameRate) || frameRate <= 0) {
        return mediaRefusal(input, std::string(outOfBounds));
    }
    // The frame rate passes through float, so it is recorded at single precision and need not
    // equal the double the probe gave.
    return acceptedMedia(input, PLOVENAttachmentFormat::video,
                         PLOVENMediaMetadata{.pixelWidth = width,
                                             .pixelHeight = height,
                                             .durationMilliseconds = roundedMilliseconds(*seconds),
                                             .nominalFrameRate = static_cast<double>(static_cast<float>(frameRate))});
}

}  // namespace ploven
