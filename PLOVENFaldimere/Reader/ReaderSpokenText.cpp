#include "PLOVENFaldimere/Reader/ReaderSpokenText.hpp"

#include "PLOVENCore/Foundation/Text.hpp"

namespace ploven {

std::string ReaderSpokenText::prepared(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    // Per character, so that a "<" carrying a combining mark stays as it is.
    for (const std::size_t end : characterEnds(text)) {
        const std::string_view character = text.substr(start, end - start);
        if (character == "<") {
            result += " less than ";
        } else if (character == ">") {
            result += " greater than ";
        } else {
            result += character;
        }
        start = end;
    }
    return result;
}

}  // namespace ploven
