#pragma once

#include "PLOVENCore/Catalogue/PLOVENModelInputModality.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <string_view>

namespace ploven {

// What a managed media file is.
enum class PLOVENMediaKind { image, audio, video, pdf };

inline constexpr std::array<PLOVENMediaKind, 4> allMediaKinds{PLOVENMediaKind::image, PLOVENMediaKind::audio,
                                                              PLOVENMediaKind::video, PLOVENMediaKind::pdf};

template <>
struct EnumNames<PLOVENMediaKind> {
    static constexpr std::array<std::string_view, 4> names{"image", "audio", "video", "pdf"};
};

// The model input a file of this kind needs; a PDF is a document.
constexpr PLOVENModelInputModality inputModality(PLOVENMediaKind kind) {
    switch (kind) {
        case PLOVENMediaKind::image: return PLOVENModelInputModality::image;
        case PLOVENMediaKind::audio: return PLOVENModelInputModality::audio;
        case PLOVENMediaKind::video: return PLOVENModelInputModality::video;
        case PLOVENMediaKind::pdf: return PLOVENModelInputModality::document;
    }
    return PLOVENModelInputModality::document;
}

}  // namespace ploven
