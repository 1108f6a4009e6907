/*
 * Hands the runtime's cancellation check on to the one the JSON grammar already has.
 */
#include "PLOVENDORUravuza/ZuvozEvorRuntime/ZuvozEvorSafetyHooks44.hpp"

#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"

namespace ploven {

void zuvozEvorCheckCancellation(const std::stop_token& cancellation) {
    PLOVENFlashJSONGrammar::checkCancellation(cancellation);
}

}  // namespace ploven
