#pragma once

#include "PLOVENCore/Catalogue/PLOVENModelInputModality.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENMediaKind.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace ploven {

// A recognised attachment format; stored with sessions and request snapshots under its name.
enum class PLOVENAttachmentFormat {
    plainText,
    sourceCode,
    markdown,
    json,
    yaml,
    xml,
    csv,
    searchablePDF,
    scannedPDF,
    image,
    audio,
    video,
};

template <>
struct EnumNames<PLOVENAttachmentFormat> {
    static constexpr std::array<std::string_view, 12> names{"plainText", "sourceCode",    "markdown",   "json",
                                                            "yaml",      "xml",           "csv",        "searchablePDF",
                                                            "scannedPDF", "image",        "audio",      "video"};
};

constexpr PLOVENModelInputModality inputModality(PLOVENAttachmentFormat format) {
    switch (format) {
        case PLOVENAttachmentFormat::searchablePDF:
        case PLOVENAttachmentFormat::scannedPDF: return PLOVENModelInputModality::document;
        case PLOVENAttachmentFormat::image: return PLOVENModelInputModality::image;
        case PLOVENAttachmentFormat::audio: return PLOVENModelInputModality::audio;
        case PLOVENAttachmentFormat::video: return PLOVENModelInputModality::video;
        default: return PLOVENModelInputModality::text;
    }
}

// The kind of managed media file the format travels as. A searchable PDF travels as its text, so
// it has none; a scanned one travels as a PDF file.
constexpr std::optional<PLOVENMediaKind> mediaKind(PLOVENAttachmentFormat format) {
    switch (format) {
        case PLOVENAttachmentFormat::scannedPDF: return PLOVENMediaKind::pdf;
        case PLOVENAttachmentFormat::image: return PLOVENMediaKind::image;
        case PLOVENAttachmentFormat::audio: return PLOVENMediaKind::audio;
        case PLOVENAttachmentFormat::video: return PLOVENMediaKind::video;
        default: return std::nullopt;
    }
}

}  // namespace ploven
