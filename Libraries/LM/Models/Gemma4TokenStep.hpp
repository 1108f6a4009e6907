#pragma once

// Gemma 4: a layer's region takes the previous layer's attention output, feed-forward, router and experts, then this
// layer's queries, keys and values. Rows are quantised to int8 once for every product that reads them; the router's
// choice is made by one thread inside the region. The sliding layers' rotating caches are updated and attended to
// between regions. `embedded` is the token's scaled embedding.
//
// Taken for one token of one sequence when every projection, the router's and the experts' matrices and the
// tied head are packed matrices the int8 decode form takes, and the model has no per-layer inputs and no layers
// that share another layer's keys and values; otherwise the model runs layer by layer.

#include "Libraries/LM/Models/FusedTokenStep.hpp"

namespace lm {

class Gemma4DecoderLayer;
struct Gemma4TextConfiguration;

using Gemma4TokenStep = FusedTokenStep<Gemma4TextConfiguration, Gemma4DecoderLayer>;
extern template class FusedTokenStep<Gemma4TextConfiguration, Gemma4DecoderLayer>;

} // namespace lm
