#pragma once

// The hybrid model's layers treat shape, rank, range and cache-kind violations as programming errors: they
// stop the process with a message on standard error (never standard output, which carries the worker's
// protocol) instead of reporting an error to the caller.

#include <cstdio>
#include <cstdlib>

namespace ploven {

[[noreturn]] inline void qwen4ExpPreconditionFailure(const char* unit, const char* what) {
    std::fprintf(stderr, "%s: precondition failed: %s\n", unit, what);
    std::abort();
}

inline void qwen4ExpPrecondition(bool condition, const char* unit, const char* what) {
    if (!condition) {
        qwen4ExpPreconditionFailure(unit, what);
    }
}

} // namespace ploven
