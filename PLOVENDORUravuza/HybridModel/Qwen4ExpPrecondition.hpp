#pragma once

// Shape, rank and range conditions of the hybrid model's layers are programming errors, not
// reported failures: a broken one names itself on standard error and stops the process. Values
// read from a checkpoint's configuration are checked before any layer is built, so a file can
// never reach one of these.

#include <cstdio>
#include <cstdlib>

namespace ploven {

[[noreturn]] inline void qwen4ExpPreconditionFailure(const char* condition) {
    std::fprintf(stderr, "Qwen4Exp precondition failed: %s\n", condition);
    std::fflush(stderr);
    std::abort();
}

inline void qwen4ExpPrecondition(bool holds, const char* condition) {
    if (!holds) qwen4ExpPreconditionFailure(condition);
}

}  // namespace ploven
