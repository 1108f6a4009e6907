/*
 * Copies the reason code into the message first, then moves it into the member.
 */
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"

#include <utility>

namespace ploven {

PLOVENFlashError::PLOVENFlashError(std::string code)
    : std::runtime_error("The Qwen request could not continue (" + code + ")."), code_(std::move(code)) {}

}  // namespace ploven
