#pragma once

// A diagnosis aid: once per layer index and process, the dtypes of a block's input, output and cache, with a
// float32 that leaked into the activations flagged. Switched on by ZORE38_DTYPE_AUDIT=1; nothing in the
// service calls it. The line goes to the log: a worker's standard output carries protocol lines only.

#include "Libraries/LM/KVCache.hpp"

#include <optional>
#include <string>

namespace ploven {

struct Qwen4ExpDtypeAudit {
    // Read once, on first use: the variable is exactly "1".
    static bool isEnabled();
    // Whether a value of ZORE38_DTYPE_AUDIT enables the audit (absent: no).
    static bool enables(const char* value);
    // Logs the layer's line the first time the layer is reported and returns it; nothing afterwards.
    static std::optional<std::string> report(int layer, const std::string& kind, const tensor::Array& input,
                                             const tensor::Array& output, const lm::KVCache& cache);
    // Every layer is reported again.
    static void reset();
};

}  // namespace ploven
