#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <string_view>

namespace ploven {

// The companion character a session was created for.
enum class PLOVENCompanionCharacter { ploven };

template <>
struct EnumNames<PLOVENCompanionCharacter> {
    static constexpr std::array<std::string_view, 1> names{"ploven"};
};

}  // namespace ploven
