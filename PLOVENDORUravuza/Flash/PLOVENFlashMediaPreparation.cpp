/*
 * Sorts each medium by kind and turns it into prompt content items plus the encoded frames behind
 * them. Every image or video item is appended together with one entry, so the two lists stay in
 * the same order. Bytes are charged through the hooks before they are stored, and a refused charge
 * throws out of the whole collection.
 */
#include "PLOVENDORUravuza/Flash/PLOVENFlashMediaPreparation.hpp"

#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENManagedMediaVerificationError.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashExecutor.hpp"
#include "Platform/Media/ImageCodec.hpp"
#include "Platform/Media/MediaSource.hpp"
#include "Platform/Media/VideoFrameReader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace ploven {

namespace {

constexpr double frameSpacingSeconds = 0.5;
constexpr std::int64_t framesPerGroup = 2;
constexpr int largestFrameSide = 4096;
constexpr int jpegQuality = 95;
// Frame times are asked for on this clock, as a media framework with a 1/600 s timescale would.
constexpr double requestTimescale = 600;

platform::MediaSource verifiedSource(const PLOVENFlashMedia& media) {
    // A missing or closed descriptor is refused here, so reading never falls back to the path; the
    // path only lends its file name to the source.
    if (!media.descriptor || media.descriptor->get() < 0) {
        throw PLOVENManagedMediaVerificationError(PLOVENManagedMediaVerificationError::Code::invalidReference);
    }
    return platform::MediaSource::descriptor(media.descriptor->get(), media.url.filename().string());
}

// "<1.2 seconds>", with a decimal point whatever the process locale.
std::string groupLabel(const std::vector<double>& timestamps) {
    // The label shows the mean time of the group, so a lone frame at 3 s gives "<3.0 seconds>".
    // The list must not be empty, as the sum is divided by its size; collectVideo puts at least
    // one frame in each group.
    double sum = 0;
    for (const double t : timestamps) sum += t;
    char number[64];
    const auto result = std::to_chars(number, number + sizeof number, sum / static_cast<double>(timestamps.size()),
                                      std::chars_format::fixed, 1);
    return "<" + std::string(number, result.ptr) + " seconds>";
}

}  // namespace

PLOVENFlashMediaPreparation::PLOVENFlashMediaPreparation(PLOVENFlashPreparationHooks& hooks, std::int64_t contextLimit)
    : hooks_(hooks), contextLimit_(contextLimit) {}

void PLOVENFlashMediaPreparation::collect(const PLOVENFlashMedia& media) {
    hooks_.check();
    switch (media.reference.kind) {
        case PLOVENMediaKind::image: return collectImage(media);
        case PLOVENMediaKind::pdf: return collectPDF(media);
        case PLOVENMediaKind::video: return collectVideo(media);
        case PLOVENMediaKind::audio: flashError::fail("audio_unsupported");
    }
    // Only a kind value that the switch does not list gets here, and it is refused with the same
    // code as audio.
    flashError::fail("audio_unsupported");
}

std::vector<std::uint8_t> PLOVENFlashMediaPreparation::readVerified(const PLOVENFlashMedia& media) const {
    // The digest is taken over the bytes in memory that are returned, not over a second read of
    // the file. The size is compared first, so a wrong length is refused without hashing.
    std::vector<std::uint8_t> bytes = verifiedSource(media).readAll(largestFileBytes);
    // The open file could have been rewritten in place since it was proved: only the proved bytes go on.
    if (bytes.size() != media.reference.byteCount || SHA256::hex(bytes) != media.reference.sha256) {
        throw PLOVENManagedMediaVerificationError(PLOVENManagedMediaVerificationError::Code::digestMismatch);
    }
    return bytes;
}

void PLOVENFlashMediaPreparation::appendText(const std::string& text) {
    // The length test comes before the multiplication and bounds the charge: a text of exactly
    // 134217728 bytes costs 1 GiB, the whole default budget.
    if (text.size() > largestTextItemBytes) flashError::fail("pdf_text_preparation_budget");
    hooks_.retainMedia(8 * static_cast<std::uint64_t>(text.size()));
    contentItems_.push_back(Json{{"type", "text"}, {"text", text}});
}

void PLOVENFlashMediaPreparation::appendImage(std::vector<std::uint8_t> encoded) {
    // Charges nothing itself, so the caller must have retained the encoded bytes beforehand.
    entries_.push_back({.frames = {std::move(encoded)}, .markerTokenID = imageMarkerTokenID});
    contentItems_.push_back(Json{{"type", "image"}});
}

void PLOVENFlashMediaPreparation::collectImage(const PLOVENFlashMedia& media) {
    const std::uint64_t byteCount = media.reference.byteCount;
    if (byteCount > largestFileBytes) PLOVENFlashMediaBudget::refuse();
    // Twice the file size must fit while it is read, though only the file itself stays counted
    // afterwards. A picture of the largest size needs 1 GiB here, so it passes only when nothing
    // else is retained. The size test above also keeps the doubling from overflowing.
    hooks_.mediaPeak(2 * byteCount);
    std::vector<std::uint8_t> bytes = readVerified(media);
    hooks_.retainMedia(bytes.size());
    appendImage(std::move(bytes));
}

void PLOVENFlashMediaPreparation::collectVideo(const PLOVENFlashMedia& media) {
    platform::VideoFrameReader reader(verifiedSource(media),
                                      platform::VideoFrameOptions{.maximumSize = {largestFrameSide, largestFrameSide}});
    // An unknown duration is passed on as NaN, not as zero, so it cannot be taken for a real
    // length.
    const double duration = reader.durationSeconds().value_or(std::numeric_limits<double>::quiet_NaN());
    const std::int64_t count = PLOVENFlashExecutor::videoSampleCount(duration);
    const double lastTime = std::nextafter(duration, 0.0);
    // Lives outside the group loop, so the first frame of a group is still timed against the last
    // frame of the group before.
    std::optional<double> previous;
    for (std::int64_t start = 0; start < count; start += framesPerGroup) {
        PLOVENFlashMediaEntry entry{.frames = {}, .markerTokenID = videoMarkerTokenID};
        std::vector<double> timestamps;
        // The upper bound lets the last group run short: 5 samples make groups of 2, 2 and 1.
        for (std::int64_t i = start; i < std::min(start + framesPerGroup, count); ++i) {
            hooks_.check();
            // Asks for 512 MiB of room before each frame is decoded. Under the 1 GiB budget, a
            // video therefore stops once more than 512 MiB is retained.
            hooks_.mediaPeak(largestFileBytes);
            // Sample 3 asks for 1.5 s, which is tick 900 of the 1/600 s clock. A sample at or past
            // the duration is first pulled back to the largest double below it.
            const double wanted = std::min(static_cast<double>(i) * frameSpacingSeconds, lastTime);
            platform::VideoFrame frame = reader.frame(std::round(wanted * requestTimescale) / requestTimescale);
            // Built from the time the reader reports for the frame, which may differ from the time
            // asked for.
            const double timestamp = PLOVENFlashExecutor::videoTimestamp(frame.seconds, duration, previous);
            previous = timestamp;
            std::vector<std::uint8_t> jpeg;
            try {
                // An encoder exception and an empty result end in the same reason code, so callers
                // see one kind of encoding failure.
                jpeg = platform::encodeJPEG(frame.image, jpegQuality);
            } catch (const std::exception&) {
                flashError::fail("video_frame_encoding");
            }
            if (jpeg.empty()) flashError::fail("video_frame_encoding");
            hooks_.retainMedia(jpeg.size());
            entry.frames.push_back(std::move(jpeg));
            timestamps.push_back(timestamp);
        }
        // The time label goes directly before its video item, so the prompt reads label, then
        // frames, group by group.
        contentItems_.push_back(Json{{"type", "text"}, {"text", groupLabel(timestamps)}});
        contentItems_.push_back(Json{{"type", "video"}});
        entries_.push_back(std::move(entry));
    }
}

}  // namespace ploven
