#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ploven {

// The user-facing text of an error that is known by its domain and case number only, as every error
// of the two programs reads once it has crossed a process boundary:
// "The operation couldn't be completed. (PLOVENCore.RuntimeContractError error 1.)"
std::string genericErrorDescription(std::string_view domain, std::int64_t code);

}  // namespace ploven
