/*
 * Logs the message of a broken condition as critical and flushes the log before aborting, so the
 * message is not lost.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrecondition.hpp"

#include "PLOVENCore/Foundation/Logging.hpp"

#include <cstdlib>

namespace ploven {

void qwen4ExpPrecondition(bool condition, const char* what) {
    if (!condition) {
        const auto log = logger(serviceLogSubsystem, "HybridModel");
        log->critical("{}", what);
        log->flush();
        std::abort();
    }
}

}  // namespace ploven
