/*
 * Supplies the fixed message carried by the refusal of a command.
 */
#include "PLOVENDORUravuza/Service/ServiceTaskExecutor.hpp"

namespace ploven {

ServiceTaskExecutor::Refusal::Refusal()
    : std::runtime_error("The runtime service is too busy to take another command.") {}

}  // namespace ploven
