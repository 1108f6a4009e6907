#pragma once

// The cumulative speed-up levels a decoder layer can be prepared at after loading, and the joining of linear
// layers that read one input into one product. Normal loads use `none`.

#include "Libraries/NN/Linear.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace ploven {

// Ordered by raw value.
enum class Qwen4ExpFusionLevel : int {
    none = 0,
    f1InputProjections = 1,
    f2PrecomputedNorms = 2,
    f3HyperConnections = 3,
    f4MoE = 4,
    f5Casts = 5,
    f6Compile = 6,
    f7GatedBranchDtype = 7,
    f8HyperConnectionsCompiled = 8,
    f9SharedExpertCompiled = 9,
};

// The level of raw value 0 … 9; nothing otherwise.
std::optional<Qwen4ExpFusionLevel> qwen4ExpFusionLevel(int rawValue);

// At least two layers, all plain or all quantised alike (preconditions): one layer whose output is theirs
// concatenated in list order. Packed weights are joined as they are, never dequantised.
std::shared_ptr<nn::Linear> qwen4ExpFuseLinear(const std::vector<std::shared_ptr<nn::Linear>>& linears);

}  // namespace ploven
