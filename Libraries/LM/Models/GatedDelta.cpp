/*
 * Runs a gated recurrent memory over a sequence: at each token the state matrix of a value head is
 * decayed by g, corrected towards v along k, and then read with q to give that token's output.
 * gatedDeltaUpdate checks shapes, derives the gates and picks one of two paths that compute the
 * same recurrence. A gate per head with a mask per token or none goes to fusedPerHeadGate, which
 * calls gatedDeltaHeadStep for one head and token at a time; other gate and mask shapes go through
 * whole-array operations in a token loop. Tokens of one sequence must be taken in order, since
 * each starts from the state the last kept token left. Both paths compute in float32 and return
 * the outputs in q's type.
 */
#include "Libraries/LM/Models/GatedDelta.hpp"

#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Join.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/Reduce.hpp"
#include "Libraries/Tensor/Stream.hpp"
#include "Libraries/Tensor/kernels/Simd.hpp"

#include <algorithm>
#include <vector>

namespace lm {
namespace {

using tensor::Array;
using tensor::Dtype;

// Position t of axis 1: [B, T, ...] → [B, ...].
Array step(const Array& x, std::int64_t t) { return tensor::squeeze(tensor::sliceAxis(x, 1, t, t + 1), {1}); }

void require(bool condition, const std::string& message) {
    if (!condition) {
        throw tensor::InvalidArgument("[gated_delta_update] " + message);
    }
}

// The per-step gate as a factor of the state [B, Hv, Dv, Dk].
Array decayFactor(const Array& gate) {
    // The token axis is already gone here, so two axes mean [B, Hv], one factor for a head's whole
    // matrix, which becomes [B, Hv, 1, 1].
    if (gate.ndim() == 2) {
        return tensor::expandDims(gate, {2, 3});
    }
    // [B, Hv, Dk] becomes [B, Hv, 1, Dk]: each key column decays at its own rate, alike for all Dv
    // rows.
    if (gate.ndim() == 3) {
        return tensor::expandDims(gate, -2);
    }
    throw tensor::InvalidArgument("Unsupported gating shape " + tensor::shapeText(gate.shape()));
}

// The per-step mask as a condition on the state [B, Hv, Dv, Dk].
Array stateCondition(const Array& mask) {
    // The rank says how fine the mask is: [B] keeps or drops a whole sequence's token, [B, Hv] a
    // head's, [B, Hv, Dv] single rows of a head's state. Axes of extent one are added at the end
    // so that it broadcasts over the rest.
    switch (mask.ndim()) {
    case 1:
        return tensor::expandDims(mask, {1, 2, 3});
    case 2:
        return tensor::expandDims(mask, {2, 3});
    case 3:
        return tensor::expandDims(mask, -1);
    default:
        throw tensor::InvalidArgument("Unsupported mask shape " + tensor::shapeText(mask.shape()));
    }
}


// The common case on the vector kernels: a gate per head ([B, T, Hv]) and a mask per token or none.
// Every (sequence, value head) pair is independent, so the pairs are spread over the pool; each token passes a
// head's state twice on the vector kernels, decaying and reading it, then correcting and reading it, while it is
// in cache, where the general path makes a temporary of the whole state for each of those steps.
GatedDeltaResult fusedPerHeadGate(const Array& q, const Array& k, const Array& v, const Array& g, const Array& beta,
                                  Array state, const std::optional<Array>& mask) {
    const std::int64_t batch = q.dim(0), length = q.dim(1), keyHeads = q.dim(2), keyDim = q.dim(3);
    const std::int64_t valueHeads = v.dim(2), valueDim = v.dim(3), ratio = valueHeads / keyHeads;
    const Array queries = tensor::contiguous(tensor::astype(q, Dtype::float32));
    const Array keys = tensor::contiguous(tensor::astype(k, Dtype::float32));
    const Array values = tensor::contiguous(tensor::astype(v, Dtype::float32));
    // beta may arrive as a broadcast view, so it is laid out contiguously before the plain index
    // arithmetic below reads it.
    const Array gates = tensor::contiguous(g), steps = tensor::contiguous(beta);
    const std::optional<Array> present =
        mask ? std::optional<Array>(tensor::contiguous(tensor::astype(*mask, Dtype::bool_))) : std::nullopt;
    Array y = Array::empty({batch, length, valueHeads, valueDim}, Dtype::float32);
    state = tensor::contiguous(tensor::astype(state, Dtype::float32));
    Array out = Array::empty(state.shape(), Dtype::float32);
    // The inputs are evaluated before their raw pointers are taken, so that the pool's threads
    // only read finished memory.
    tensor::eval({queries, keys, values, gates, steps, state});
    if (present) present->eval();

    const float* qData = queries.data<float>();
    const float* kData = keys.data<float>();
    const float* vData = values.data<float>();
    const float* gData = gates.data<float>();
    const float* betaData = steps.data<float>();
    const bool* maskData = present ? present->data<bool>() : nullptr;
    const float* stateIn = state.data<float>();
    float* stateOut = out.mutableData<float>();
    float* yData = y.mutableData<float>();
    const std::size_t pairs = static_cast<std::size_t>(batch * valueHeads);
    const auto rows = static_cast<std::size_t>(valueDim), width = static_cast<std::size_t>(keyDim);
    tensor::defaultStream().threadPool().parallelFor(pairs, 1, [&](std::size_t begin, std::size_t end) {
        // Three runs of `rows` floats, as gatedDeltaHeadStep divides them. Both buffers belong to
        // one chunk of pairs, so threads share none of them.
        std::vector<float> scratch(3 * rows), dropped;
        for (std::size_t pair = begin; pair < end; ++pair) {
            // With 4 value heads, pair 6 is head 2 of sequence 1. With 8 value heads over 4 key
            // heads the ratio is 2, and value head 5 reads key head 2.
            const std::int64_t b = static_cast<std::int64_t>(pair) / valueHeads;
            const std::int64_t h = static_cast<std::int64_t>(pair) % valueHeads, kh = h / ratio;
            // Each pair writes only its own rows × width block of the new state and its own head's
            // rows of y, so no locking is needed.
            float* m = stateOut + pair * rows * width;
            const float* current = stateIn + pair * rows * width;
            for (std::int64_t t = 0; t < length; ++t) {
                const std::int64_t token = b * length + t;
                const float* qt = qData + (token * keyHeads + kh) * keyDim;
                const float* kt = kData + (token * keyHeads + kh) * keyDim;
                const float* vt = vData + (token * valueHeads + h) * valueDim;
                const float gt = gData[token * valueHeads + h], betat = betaData[token * valueHeads + h];
                const bool keep = maskData == nullptr || maskData[token];
                // A masked token reads its update and leaves the state as it was.
                if (!keep) {
                    dropped.resize(rows * width);
                }
                // Until a token is kept, `current` is the caller's state, which is only read. From
                // the first kept token on it equals m, and the step then works in place, with
                // input and output the same block.
                gatedDeltaHeadStep(current, keep ? m : dropped.data(), rows, width, gt, betat, qt, kt, vt,
                                   yData + (token * valueHeads + h) * valueDim, scratch.data());
                if (keep) {
                    current = m;
                }
            }
            // No token was kept, or there were none, so m is still uninitialised and takes the
            // incoming state unchanged.
            if (current != m) {
                std::copy(current, current + rows * width, m);
            }
        }
    });
    return {tensor::astype(y, q.dtype()), std::move(out)};
}

} // namespace

// One token for one head in two passes over its rows × width state. `scratch` must hold 3 × rows
// floats. With `decayed` given, it receives the decayed state and `out` the corrected one; when
// null, the decayed state goes into `out` and the second pass corrects it there.
void gatedDeltaHeadStep(const float* in, float* out, std::size_t rows, std::size_t width, float g, float beta,
                        const float* q, const float* k, const float* v, float* y, float* scratch, float* decayed) {
    float* none = scratch;
    float* remembered = scratch + rows;
    float* delta = scratch + 2 * rows;
    std::fill(none, none + rows, 0.0f);
    float* first = decayed ? decayed : out;
    // The decayed state g·S and what it remembers of k, Σ_j g·S[i][j]·k[j].
    tensor::kernels::simd::stateStep(in, first, rows, width, g, none, 0.0f, k, k, remembered);
    // The error is measured against the decayed state, so every remembered value must be in before
    // the second pass changes that state.
    for (std::size_t i = 0; i < rows; ++i) {
        delta[i] = (v[i] - remembered[i]) * beta;
    }
    // Corrected by δ[i]·k[j] and read with q.
    tensor::kernels::simd::stateStep(first, out, rows, width, 1.0f, delta, 1.0f, k, q, y, decayed != nullptr);
}

GatedDeltaResult gatedDeltaUpdate(const Array& q, const Array& k, const Array& v, const Array& a, const Array& b,
                                  const Array& aLog, const Array& dtBias, const std::optional<Array>& state,
                                  const std::optional<Array>& mask) {
    require(q.ndim() == 4 && k.shape() == q.shape() && v.ndim() == 4, "q and k must be [B, T, Hk, Dk], v [B, T, Hv, Dv].");
    const std::int64_t batch = q.dim(0), length = q.dim(1), keyHeads = q.dim(2), keyDim = q.dim(3);
    const std::int64_t valueHeads = v.dim(2), valueDim = v.dim(3);
    require(v.dim(0) == batch && v.dim(1) == length, "v must have q's batch and token extents.");
    // The zero test comes first, as it keeps the remainder from dividing by zero.
    require(keyHeads > 0 && valueHeads % keyHeads == 0, "the key heads must divide the value heads.");

    // The share of the error that is written back, between 0 and 1: b = 0 gives 0.5.
    const Array beta = tensor::sigmoid(tensor::astype(b, Dtype::float32));
    // The exponential makes the rate positive whatever the sign of aLog, and softplus is not
    // negative either, so g stays within 0 and 1. With aLog = 0 and a + dtBias = 0, softplus gives
    // 0.693 and g = exp(-0.693) = 0.5.
    const Array decayRate = tensor::exp(tensor::astype(aLog, Dtype::float32));
    const Array g = tensor::exp(tensor::negative(tensor::multiply(
        decayRate, tensor::softplus(tensor::add(tensor::astype(a, Dtype::float32), tensor::astype(dtBias, Dtype::float32))))));

    Array m = state ? tensor::astype(*state, Dtype::float32) : tensor::zeros({batch, valueHeads, valueDim, keyDim});
    require(m.shape() == tensor::Shape({batch, valueHeads, valueDim, keyDim}), "the state must be [B, Hv, Dv, Dk].");
    // The shape must match exactly, since the fused path indexes the gate by head. A gate of [B,
    // T, 1] takes the general path, where it broadcasts.
    if (g.ndim() == 3 && g.shape() == tensor::Shape({batch, length, valueHeads}) &&
        (!mask || mask->shape() == tensor::Shape({batch, length}))) {
        return fusedPerHeadGate(q, k, v, g, tensor::broadcastTo(beta, g.shape()), m, mask);
    }

    Array queries = q, keys = k;
    // Key heads are repeated next to each other, 0, 0, 1, 1 for a ratio of 2, the same pairing as
    // h / ratio in the fused path.
    if (const std::int64_t ratio = valueHeads / keyHeads; ratio >= 2) {
        queries = tensor::repeat(queries, ratio, -2);
        keys = tensor::repeat(keys, ratio, -2);
    }
    queries = tensor::astype(queries, Dtype::float32);
    keys = tensor::astype(keys, Dtype::float32);
    const Array values = tensor::astype(v, Dtype::float32);

    std::vector<Array> ys;
    ys.reserve(static_cast<std::size_t>(length));
    for (std::int64_t t = 0; t < length; ++t) {
        const Array qt = tensor::expandDims(step(queries, t), -2); // [B, Hv, 1, Dk]
        const Array kt = tensor::expandDims(step(keys, t), -2);    // [B, Hv, 1, Dk]
        // For a 1 × 1 state of 2 with g = 0.5, k = 1, v = 3, beta = 0.5 and q = 1: it decays to 1,
        // remembers 1, delta is (3 - 1) · 0.5 = 1, the new state is 2 and the output 2.
        const Array decayed = tensor::multiply(m, decayFactor(step(g, t)));
        const Array remembered = tensor::sum(tensor::multiply(decayed, kt), -1); // [B, Hv, Dv]
        const Array delta = tensor::multiply(tensor::subtract(step(values, t), remembered),
                                             tensor::expandDims(step(beta, t), -1));
        // [B, Hv, 1, Dk] times [B, Hv, Dv, 1] broadcasts to the outer product of delta and k, one
        // correction for each state entry.
        const Array updated = tensor::add(decayed, tensor::multiply(kt, tensor::expandDims(delta, -1)));
        ys.push_back(tensor::astype(tensor::sum(tensor::multiply(updated, qt), -1), q.dtype()));
        // Where the mask is false the old m stays, without even the decay, though the output above
        // was already read from the updated state.
        m = mask ? tensor::where(stateCondition(step(*mask, t)), updated, m) : updated;
    }
    // Without tokens there is nothing to stack; y is then empty along the token axis and the state
    // returns as it came in.
    Array y = length == 0 ? tensor::zeros({batch, 0, valueHeads, valueDim}, q.dtype()) : tensor::stack(ys, 1);
    return {std::move(y), std::move(m)};
}

} // namespace lm
