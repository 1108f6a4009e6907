#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace ploven {

// The sentence a caught failure carries: its what() text, or `whenUnknown` for a throw of anything that
// is not a std::exception.
std::string exceptionText(const std::exception_ptr& failure, std::string_view whenUnknown);

}  // namespace ploven
