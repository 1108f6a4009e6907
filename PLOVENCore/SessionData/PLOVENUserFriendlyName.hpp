#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

// The two cleanings of the name by which the user wants to be addressed.
struct PLOVENUserFriendlyName {
    static constexpr std::size_t maximumCharacters = 80;
    static constexpr std::size_t maximumUTF8Bytes = 320;

    // The typing form: white space and line breaks become spaces, control and format characters
    // go, and the text is cut to the limits. Leading, trailing and repeated spaces stay so that
    // the user can type freely.
    static std::string draft(std::string_view text);
    // The form that reaches a model or the screen: the typing form with its words joined by one
    // space; no value when nothing remains.
    static std::optional<std::string> normalized(const std::optional<std::string>& text);

    PLOVENUserFriendlyName() = delete;
};

}  // namespace ploven
