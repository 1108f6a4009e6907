#pragma once

// Nemotron-H: a region takes the block's norm, quantised once for the products that read it, the mixer and the
// residual sum: a Mamba2 layer's projections, convolution, scan and gated norm; an expert layer's router, its choice
// (made by one thread), the chosen and shared experts' products and their weighted sum; a feed-forward layer's
// products; an attention layer's queries, keys and values, whose output projection and residual sum open the next
// layer's region. The cache holds one entry per Mamba2 and attention layer.
//
// Taken for one token of one sequence when every projection, the experts' matrices and the head are packed
// matrices without biases that the int8 decode form takes, with tables of one type, the activations'; otherwise
// the model runs layer by layer.

#include "Libraries/LM/Models/FusedTokenStep.hpp"

namespace lm {

class NemotronHBlock;
struct NemotronHConfiguration;

using NemotronHTokenStep = FusedTokenStep<NemotronHConfiguration, NemotronHBlock>;
extern template class FusedTokenStep<NemotronHConfiguration, NemotronHBlock>;

} // namespace lm
