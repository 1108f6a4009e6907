#pragma once

// The hybrid model's layers treat a wrong shape, rank or cache kind as a programming error: the caller always
// passes what the layer was built for, so there is nothing to recover and the process stops with a log line.

namespace ploven {

// Stops the process with `what` on the log when `condition` is false.
void qwen4ExpPrecondition(bool condition, const char* what);

}  // namespace ploven
