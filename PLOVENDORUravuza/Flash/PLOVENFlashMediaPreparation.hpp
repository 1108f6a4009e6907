#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashMedia.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashPreparationHooks.hpp"

#include <cstdint>
#include <vector>

namespace ploven {

// What the vision encoder gets of one picture, rendered PDF page or group of video frames: the encoded
// image files, undecoded, and the placeholder token that stands for them in the prompt.
struct PLOVENFlashMediaEntry {
    std::vector<std::vector<std::uint8_t>> frames;
    int markerTokenID = 0;
};

// Turns the media of one request, one file at a time and in order, into the user message's content items
// ({"type": "text"|"image"|"video"}) and the media entries behind its image and video items, charging what
// it holds and renders against the preparation's budget. Pictures pass as their files, PDF pages as text
// and PNG page images as the reference's processing plan says, videos as JPEG frames two a second in
// labelled groups of two; audio is refused ("audio_unsupported").
//
// Files are read through the verified descriptor only. Pictures and PDFs are read whole and must still be
// the bytes the reference names: a file rewritten since it was verified is refused with
// `PLOVENManagedMediaVerificationError` digestMismatch.
class PLOVENFlashMediaPreparation {
public:
    static constexpr int imageMarkerTokenID = 248056;
    static constexpr int videoMarkerTokenID = 248057;
    // The largest picture or PDF taken, and the room each video frame must find in the budget.
    static constexpr std::uint64_t largestFileBytes = 536870912;
    // The longest PDF note or page text item, in UTF-8 bytes.
    static constexpr std::uint64_t largestTextItemBytes = 134217728;

    // `contextLimit` bounds a PDF's page count; `hooks` must outlive the preparation.
    PLOVENFlashMediaPreparation(PLOVENFlashPreparationHooks& hooks, std::int64_t contextLimit);

    // Appends the items and entries of one medium; throws a `PLOVENFlashError` reason code, the hooks'
    // errors, or an error of reading or decoding the file. After a throw the lists are not to be used.
    void collect(const PLOVENFlashMedia& media);

    const std::vector<Json>& contentItems() const { return contentItems_; }
    const std::vector<PLOVENFlashMediaEntry>& entries() const { return entries_; }

private:
    void collectImage(const PLOVENFlashMedia& media);
    void collectPDF(const PLOVENFlashMedia& media);
    void collectVideo(const PLOVENFlashMedia& media);
    // The whole file, at most `largestFileBytes`, checked against the reference's size and digest.
    std::vector<std::uint8_t> readVerified(const PLOVENFlashMedia& media) const;
    // {"type": "text", "text": text}, charged at 8 bytes per UTF-8 byte; "pdf_text_preparation_budget"
    // past `largestTextItemBytes`.
    void appendText(const std::string& text);
    // An image entry and its {"type": "image"} item.
    void appendImage(std::vector<std::uint8_t> encoded);

    PLOVENFlashPreparationHooks& hooks_;
    std::int64_t contextLimit_;
    std::vector<Json> contentItems_;
    std::vector<PLOVENFlashMediaEntry> entries_;
};

}  // namespace ploven
