#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <string_view>

namespace ploven {

// Set only on a reply the application composed itself, without a model: the local answer to a
// question about identity. An absent origin means an ordinary turn.
enum class PLOVENTurnOrigin { appModelDisclosure };

template <>
struct EnumNames<PLOVENTurnOrigin> {
    static constexpr std::array<std::string_view, 1> names{"appModelDisclosure"};
};

}  // namespace ploven
