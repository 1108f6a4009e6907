#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <string_view>

namespace ploven {

// The life state of a turn. The turn enforces no transition; the request pipeline and the
// session's recovery rule set it.
enum class PLOVENTurnState { completed, streaming, cancelled, failed };

template <>
struct EnumNames<PLOVENTurnState> {
    static constexpr std::array<std::string_view, 4> names{"completed", "streaming", "cancelled", "failed"};
};

}  // namespace ploven
