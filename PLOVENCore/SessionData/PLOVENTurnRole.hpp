#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <string_view>

namespace ploven {

// Who wrote a turn: the user's message or the reply to it.
enum class PLOVENTurnRole { user, assistant };

template <>
struct EnumNames<PLOVENTurnRole> {
    static constexpr std::array<std::string_view, 2> names{"user", "assistant"};
};

}  // namespace ploven
