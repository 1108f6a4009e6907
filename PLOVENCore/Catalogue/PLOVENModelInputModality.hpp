#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <string_view>

namespace ploven {

// An input kind a model accepts; the element type of a model's input modalities.
enum class PLOVENModelInputModality { text, document, image, audio, video };

inline constexpr std::array<PLOVENModelInputModality, 5> allModelInputModalities{
    PLOVENModelInputModality::text, PLOVENModelInputModality::document, PLOVENModelInputModality::image,
    PLOVENModelInputModality::audio, PLOVENModelInputModality::video};

template <>
struct EnumNames<PLOVENModelInputModality> {
    static constexpr std::array<std::string_view, 5> names{"text", "document", "image", "audio", "video"};
};

}  // namespace ploven
