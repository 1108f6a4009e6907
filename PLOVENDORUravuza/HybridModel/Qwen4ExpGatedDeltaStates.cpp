/*
 * Runs the gated delta recurrence in a plain loop over the tokens, carrying one float32 memory
 * matrix per value head and keeping a copy of it after each step. The gates for the whole sequence
 * are computed first; each step then decays the memory, corrects it towards the token's value,
 * reads the output and applies the mask. Outputs and states are finally stacked along the time
 * axis.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpGatedDeltaStates.hpp"

#include "Libraries/Tensor/Tensor.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrecondition.hpp"

#include <string>
#include <vector>

namespace ploven {
namespace {

using tensor::Array;
using tensor::Dtype;

// Squeezing axis 1 alone keeps a batch or head axis of size 1 in place, which the rank checks
// below rely on.
Array at(const Array& x, std::int64_t t) { return tensor::squeeze(tensor::sliceAxis(x, 1, t, t + 1), {1}); }

void stop(const std::string& message) { qwen4ExpPrecondition(false, message.c_str()); }

}  // namespace

Qwen4ExpGatedDeltaStates gatedDeltaUpdateWithStates(const Array& q, const Array& k, const Array& v, const Array& a,
                                                    const Array& b, const Array& aLog, const Array& dtBias,
                                                    const std::optional<Array>& state,
                                                    const std::optional<Array>& mask) {
    const Array beta = tensor::sigmoid(tensor::astype(b, Dtype::float32));
    // The decay is exp(-exp(aLog) · softplus(a + dtBias)), as logAddExp(x, 0) is softplus. With
    // aLog = 0 and a + dtBias = 0 it is exp(-ln 2) = 0.5.
    const Array g = tensor::exp(tensor::negative(tensor::multiply(
        tensor::exp(tensor::astype(aLog, Dtype::float32)),
        tensor::logAddExp(tensor::add(tensor::astype(a, Dtype::float32), tensor::astype(dtBias, Dtype::float32)),
                          tensor::zeros({}, Dtype::float32)))));
    const std::int64_t batch = q.dim(0), length = q.dim(1), keyHeads = q.dim(2), keyDim = q.dim(3);
    const std::int64_t valueHeads = v.dim(2), valueDim = v.dim(3);
    qwen4ExpPrecondition(keyHeads != 0, "gatedDeltaUpdateWithStates: no key heads");
    Array queries = q, keys = k;
    // Key heads are repeated to pair with the value heads: 32 value heads over 16 key heads give a
    // ratio of 2.
    if (const std::int64_t ratio = valueHeads / keyHeads; ratio >= 2) {
        queries = tensor::repeat(queries, ratio, -2);
        keys = tensor::repeat(keys, ratio, -2);
    }
    Array m = state ? tensor::astype(*state, Dtype::float32)
                    : tensor::zeros({batch, valueHeads, valueDim, keyDim}, Dtype::float32);
    std::vector<Array> ys, states;
    for (std::int64_t t = 0; t < length; ++t) {
        const Array qt = at(queries, t), kt = tensor::expandDims(at(keys, t), -2), vt = at(v, t);
        const Array gt = at(g, t), betat = at(beta, t);
        Array decay;
        if (gt.ndim() == 2) {
            decay = tensor::expandDims(gt, {2, 3});
        } else if (gt.ndim() == 3) {
            decay = tensor::expandDims(gt, -2);
        } else {
            stop("Unsupported gating shape " + tensor::shapeText(gt.shape()));
        }
        const Array decayed = tensor::multiply(m, decay);
        const Array kvMem = tensor::sum(tensor::multiply(decayed, kt), -1);
        // The write is the gated recall error. With memory 2, decay 0.5, key 1, value 5 and beta
        // 0.5: decayed 1, recall 1, delta 2, updated 3.
        const Array delta = tensor::multiply(tensor::subtract(vt, kvMem), tensor::expandDims(betat, -1));
        Array updated = tensor::add(decayed, tensor::multiply(kt, tensor::expandDims(delta, -1)));
        // Read after the write, so a token's output includes its own value, and before the mask,
        // which alters only the state.
        ys.push_back(tensor::astype(tensor::sum(tensor::multiply(updated, tensor::expandDims(qt, -2)), -1), qt.dtype()));
        if (mask) {
            const Array mt = at(*mask, t);
            Array condition;
            switch (mt.ndim()) {
            case 1: condition = tensor::expandDims(mt, {1, 2, 3}); break;
            case 2: condition = tensor::expandDims(mt, {2, 3}); break;
            case 3: condition = tensor::expandDims(mt, -1); break;
            default: stop("Unsupported mask shape " + tensor::shapeText(mt.shape()));
            }
            // A masked token restores m from before the decay, so it leaves the memory wholly
            // unchanged.
            updated = tensor::where(condition, updated, m);
        }
        m = updated;
        states.push_back(m);
    }
    return {tensor::stack(ys, 1), tensor::stack(states, 1)};
}

}  // namespace ploven
