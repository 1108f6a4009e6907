#pragma once

// What the synthesizer is given of a text: "<" and ">" are spelled out, since synthesizers skip
// them or read them as markup; nothing else is rewritten, and the text is not trimmed.

#include <string>
#include <string_view>

namespace ploven {

struct ReaderSpokenText {
    static std::string prepared(std::string_view text);
};

}  // namespace ploven
