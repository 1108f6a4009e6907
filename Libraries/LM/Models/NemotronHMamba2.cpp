/*
 * Runs the Mamba2 mixer, turning a layer's input tokens into its output while a cache carries the
 * convolution window and the scan state between calls. The call operator tries three routes in
 * order: a single region that also runs both projections, a one-token region between the ordinary
 * projections, and last the layer-by-layer array path. The first two return nothing before the
 * cache is touched when a type or shape does not suit them, so the next route starts from the same
 * state. The routes repeat the same formulas and the same intermediate roundings, so a change to
 * one has to be carried into the others.
 */
#include "Libraries/LM/Models/NemotronHMamba2.hpp"

#include "Libraries/LM/Models/ExpertsStep.hpp"
#include "Libraries/LM/Models/StepValues.hpp"
#include "Libraries/LM/Models/TokenStepParts.hpp"
#include "Libraries/NN/Quantized.hpp"
#include "Libraries/NN/Activations.hpp"
#include "Libraries/Tensor/ThreadPool.hpp"
#include "Libraries/Tensor/fast/Normalization.hpp"
#include "Libraries/Tensor/kernels/Simd.hpp"
#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Join.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/Linalg.hpp"
#include "Libraries/Tensor/ops/Reduce.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace lm {
namespace {

using tensor::Array;
using tensor::Dtype;

Array mamba2Float(const Array& a) { return tensor::astype(a, Dtype::float32); }

struct Mamba2ScanInputs {
    Array x, dt, a, b, c; // float32; b and c spread from groups to heads: [B, L, H, N]
    Array state;          // [B, H, P, N]
};

// Throws unless the scan's operands fit together; gives the state's shape [B, H, P, N].
tensor::Shape mamba2CheckScan(const Array& x, const Array& dt, const Array& a, const Array& b, const Array& c,
                              const std::optional<Array>& state) {
    // The ranks are tested first because the dim() calls below read axes that exist only when
    // these hold.
    if (x.ndim() != 4 || dt.ndim() != 3 || b.ndim() != 4 || c.shape() != b.shape() || a.ndim() != 1) {
        throw tensor::InvalidArgument("[mamba2_scan] x must be [B, L, H, P], dt [B, L, H], A [H], B and C [B, L, G, N].");
    }
    const std::int64_t batch = x.dim(0), length = x.dim(1), heads = x.dim(2), headDim = x.dim(3);
    const std::int64_t groups = b.dim(2), stateSize = b.dim(3);
    // `groups < 1` stands before the remainder so that a zero group count never reaches the
    // division.
    if (dt.shape() != tensor::Shape{batch, length, heads} || a.dim(0) != heads || b.dim(0) != batch ||
        b.dim(1) != length || groups < 1 || heads % groups != 0) {
        throw tensor::InvalidArgument("[mamba2_scan] dt, A, B and C must match x, and the groups divide the heads.");
    }
    const tensor::Shape stateShape{batch, heads, headDim, stateSize};
    if (state && state->shape() != stateShape) {
        throw tensor::InvalidArgument("[mamba2_scan] The state must be " + tensor::shapeText(stateShape) + ", not " +
                                      tensor::shapeText(state->shape()) + ".");
    }
    return stateShape;
}

Mamba2ScanInputs mamba2ScanInputs(const Array& x, const Array& dt, const Array& a, const Array& b, const Array& c,
                      const std::optional<Array>& state) {
    const tensor::Shape stateShape = mamba2CheckScan(x, dt, a, b, c, state);
    // With 8 heads and 2 groups this is 4, and the repeats below lay the groups out as 0 0 0 0 1 1
    // 1 1, so head h finds the B and C of group h / 4 at its own index.
    const std::int64_t perGroup = x.dim(2) / b.dim(2);
    return {mamba2Float(x),
            mamba2Float(dt),
            mamba2Float(a),
            perGroup > 1 ? tensor::repeat(mamba2Float(b), perGroup, 2) : mamba2Float(b),
            perGroup > 1 ? tensor::repeat(mamba2Float(c), perGroup, 2) : mamba2Float(c),
            state ? mamba2Float(*state) : tensor::zeros(stateShape)};
}

// Position t of axis 1: [B, L, ...] → [B, ...].
Array mamba2Step(const Array& a, std::int64_t t) { return tensor::squeeze(tensor::sliceAxis(a, 1, t, t + 1), {1}); }

// [B, L, H, ...] → [B, H, L, ...]
Array mamba2HeadsFirst(const Array& a) {
    std::vector<int> axes(static_cast<std::size_t>(a.ndim()));
    for (int i = 0; i < a.ndim(); ++i) {
        axes[static_cast<std::size_t>(i)] = i;
    }
    // Only axes 1 and 2 trade places: a four-axis input gets the order 0, 2, 1, 3, a three-axis
    // one 0, 2, 1.
    std::swap(axes[1], axes[2]);
    return tensor::transpose(a, axes);
}

// One (batch, head) row of a one-token scan: the head's P × N state `in` decayed and fed into `out`, and y [P]
// read from it (without the D · x term).
void mamba2ScanRow(const float* x, float step, float decay, const float* bRow, const float* cRow, const float* in,
                   float* out, float* y, std::int64_t headDim, std::int64_t stateSize) {
    tensor::kernels::simd::stateStep(in, out, static_cast<std::size_t>(headDim), static_cast<std::size_t>(stateSize),
                                     decay, x, step, bRow, cRow, y);
}

// A contiguous floating array's value as a float.
float mamba2ValueAt(const Array& a, std::int64_t i) {
    // Any type other than the two half-width ones is read as float, so callers must have checked
    // the dtype first; token() does so with isStepType for the arrays that phases() reads through
    // here.
    switch (a.dtype()) {
    case Dtype::bfloat16: return a.data<tensor::bfloat16_t>()[i];
    case Dtype::float16: return a.data<tensor::float16_t>()[i];
    default: return a.data<float>()[i];
    }
}

// `count` values of a contiguous array from element `first` on, as floats, and back.
void loadRun(const Array& a, std::int64_t first, std::int64_t count, float* out) {
    // `first` counts elements while the pointer moves in bytes: element 10 of a two-byte type
    // starts at byte 20.
    loadAs(static_cast<const std::byte*>(a.rawData()) + first * static_cast<std::int64_t>(a.itemsize()),
           static_cast<std::size_t>(count), a.dtype(), out);
}

void storeRun(const float* values, std::int64_t count, Array& a, std::int64_t first) {
    storeAs(values, static_cast<std::size_t>(count), a.dtype(),
            static_cast<std::byte*>(a.mutableRawData()) + first * static_cast<std::int64_t>(a.itemsize()));
}

// The values the one-token step converts at a time (channels of the convolution, of a group of the norm), and
// the widest convolution kernel it takes (Mamba2 layers use 4).
constexpr std::int64_t runValues = 256;
// phases() sizes its stack buffers by these two, 256 × 8 floats for the taps alone, and token()
// turns down wider kernels so that the buffers cannot overflow.
constexpr std::int64_t maximumKernel = 8;

} // namespace

Mamba2ScanResult mamba2ScanSteps(const Array& x, const Array& dt, const Array& a, const Array& b, const Array& c,
                                 const std::optional<Array>& state) {
    Mamba2ScanInputs in = mamba2ScanInputs(x, dt, a, b, c, state);
    std::vector<Array> ys;
    for (std::int64_t t = 0; t < in.x.dim(1); ++t) {
        const Array dtT = mamba2Step(in.dt, t);                                      // [B, H]
        // One factor per head, widened to [B, H, 1, 1] so that it scales the head's whole P × N
        // state. A dt of 0.5 with A = −2 gives exp(−1) ≈ 0.368.
        const Array decay = tensor::expandDims(tensor::exp(tensor::multiply(dtT, in.a)), {2, 3});
        const Array input = tensor::multiply(mamba2Step(in.x, t), tensor::expandDims(dtT, -1)); // [B, H, P]
        const Array bT = tensor::expandDims(mamba2Step(in.b, t), 2);                  // [B, H, 1, N]
        // The state takes in token t before the output is read from it, so y at t already includes
        // t's own input.
        in.state = tensor::add(tensor::multiply(in.state, decay), tensor::multiply(tensor::expandDims(input, -1), bT));
        ys.push_back(tensor::sum(tensor::multiply(in.state, tensor::expandDims(mamba2Step(in.c, t), 2)), -1));
    }
    // With no tokens there is nothing to stack: y gets a zero-length axis and the state is
    // returned as it came in.
    Array y = ys.empty() ? tensor::zeros({in.x.dim(0), 0, in.x.dim(2), in.x.dim(3)}) : tensor::stack(ys, 1);
    return {std::move(y), std::move(in.state)};
}

Mamba2ScanResult mamba2ScanOneToken(const Array& x, const Array& dt, const Array& a, const Array& b, const Array& c,
                                    const std::optional<Array>& state) {
    const tensor::Shape stateShape = mamba2CheckScan(x, dt, a, b, c, state);
    if (x.dim(1) != 1) {
        throw tensor::InvalidArgument("[mamba2_scan] One token, not " + std::to_string(x.dim(1)) + ".");
    }
    const std::int64_t heads = x.dim(2), headDim = x.dim(3), groups = b.dim(2), stateSize = b.dim(3);
    const std::int64_t perGroup = heads / groups;
    const Array xs = mamba2Float(x), dts = mamba2Float(dt), as = mamba2Float(a), bs = mamba2Float(b),
                cs = mamba2Float(c);
    const Array before = state ? mamba2Float(*state) : tensor::zeros(stateShape);
    // `rows` fills both arrays completely, so they need no starting contents. The new state goes
    // to an array of its own, leaving the caller's state as it was.
    Array after = Array::empty(stateShape, Dtype::float32);
    Array y = Array::empty(x.shape(), Dtype::float32);
    const float *xp = xs.data<float>(), *dtp = dts.data<float>(), *ap = as.data<float>();
    const float *bp = bs.data<float>(), *cp = cs.data<float>(), *in = before.data<float>();
    float *out = after.mutableData<float>(), *yp = y.mutableData<float>();
    // One (batch, head) row at a time: its P × N state slice is read once and written once.
    const auto rows = [&](std::size_t begin, std::size_t end) {
        for (auto row = static_cast<std::int64_t>(begin); row < static_cast<std::int64_t>(end); ++row) {
            // `row` counts heads across the batch. With 8 heads in 2 groups, row 13 is head 5 of
            // batch 1, and its group is 1 · 2 + 5 / 4 = 3, the second group of batch 1 in the
            // flattened B and C.
            const std::int64_t head = row % heads, group = (row / heads) * groups + head / perGroup;
            const float step = dtp[row];
            mamba2ScanRow(xp + row * headDim, step, std::exp(step * ap[head]), bp + group * stateSize,
                          cp + group * stateSize, in + row * headDim * stateSize, out + row * headDim * stateSize,
                          yp + row * headDim, headDim, stateSize);
        }
    };
    // Rows write to disjoint slices of `out` and `yp`, so the threads need no locking among
    // themselves.
    tensor::ThreadPool::shared().parallelFor(static_cast<std::size_t>(x.dim(0) * heads), 4, rows);
    return {std::move(y), std::move(after)};
}

Mamba2ScanResult mamba2ScanChunked(const Array& x, const Array& dt, const Array& a, const Array& b, const Array& c,
                                   const std::optional<Array>& state, int chunkSize) {
    // A chunk size of zero would leave `start` where it is and the loop below would never end.
    if (chunkSize < 1) {
        throw tensor::InvalidArgument("[mamba2_scan] The chunk size must be positive.");
    }
    Mamba2ScanInputs in = mamba2ScanInputs(x, dt, a, b, c, state);
    const std::int64_t length = in.x.dim(1);
    const Array negativeInfinity(-std::numeric_limits<float>::infinity());
    std::vector<Array> ys;
    for (std::int64_t start = 0; start < length; start += chunkSize) {
        // The last block may be shorter: 10 tokens in chunks of 4 give blocks of 4, 4 and 2.
        const std::int64_t stop = std::min<std::int64_t>(length, start + chunkSize), q = stop - start;
        // With the heads next to the batch, each matmul below works on one head's Q × P or Q × N
        // matrix.
        const Array xs = mamba2HeadsFirst(tensor::sliceAxis(in.x, 1, start, stop));  // [B, H, Q, P]
        const Array bs = mamba2HeadsFirst(tensor::sliceAxis(in.b, 1, start, stop));  // [B, H, Q, N]
        const Array cs = mamba2HeadsFirst(tensor::sliceAxis(in.c, 1, start, stop));  // [B, H, Q, N]
        const Array dts = tensor::transpose(tensor::sliceAxis(in.dt, 1, start, stop), {0, 2, 1}); // [B, H, Q]
        // Log-decay from the block's start to each position: cumsum of dt · A.
        const Array logDecay = tensor::cumsum(tensor::multiply(dts, tensor::expandDims(in.a, -1)), -1);
        // Decay from position s to position t ≥ s; later positions are masked before the exponent.
        const Array between = tensor::subtract(tensor::expandDims(logDecay, -1), tensor::expandDims(logDecay, -2));
        // Row t keeps the columns s ≤ t, the diagonal included, since a token reads its own input.
        const Array causal = tensor::tril(tensor::ones({q, q}, Dtype::bool_));
        // If dt · A is −1, −2, −3, the cumulative sums are −1, −3, −6, and token 0 reaches
        // position 2 with exp(−6 + 1) = exp(−5): the decays of tokens 1 and 2 but not its own,
        // because an input enters the state after that token's decay. Masked pairs become exp(−∞)
        // = 0; unmasked, their positive differences could overflow to infinity.
        const Array decays = tensor::exp(tensor::where(causal, between, negativeInfinity)); // [B, H, Q, Q]
        // Entry (t, s) is C at t dotted with B at s, times the decay between them. Summing out N
        // here spares the block a P × N state for each position.
        const Array scores = tensor::multiply(tensor::matmul(cs, tensor::swapAxes(bs, -1, -2)), decays);
        // dt is widened to [B, H, 1, Q], so it scales column s, the token whose input is fed in,
        // and not row t, the one that reads it.
        const Array inside = tensor::matmul(tensor::multiply(scores, tensor::expandDims(dts, -2)), xs);
        // The state before the block, read at each position after its decay.
        const Array carried = tensor::multiply(tensor::matmul(cs, tensor::swapAxes(in.state, -1, -2)),
                                               tensor::expandDims(tensor::exp(logDecay), -1));
        // Back to [B, Q, H, P], so that the blocks join along the token axis.
        ys.push_back(tensor::transpose(tensor::add(inside, carried), {0, 2, 1, 3}));
        const Array total = tensor::sliceAxis(logDecay, 2, q - 1, q);                    // [B, H, 1]
        // What is left of each token's input at the end of the block. For the sums −1, −3, −6 the
        // exponents are −5, −3 and 0, so the last token arrives undecayed.
        const Array toEnd = tensor::multiply(tensor::exp(tensor::subtract(total, logDecay)), dts); // [B, H, Q]
        // [P, Q] times [Q, N] adds up the tokens' outer products x ⊗ B in one matmul.
        const Array added = tensor::matmul(tensor::swapAxes(tensor::multiply(xs, tensor::expandDims(toEnd, -1)), -1, -2), bs);
        // This has to come after `carried`, which needs the state as it stood before the block.
        // Here the old state takes the decay of the whole block.
        in.state = tensor::add(tensor::multiply(in.state, tensor::expandDims(tensor::exp(total), -1)), added);
    }
    Array y = ys.empty() ? tensor::zeros({in.x.dim(0), 0, in.x.dim(2), in.x.dim(3)}) : tensor::concatenate(ys, 1);
    return {std::move(y), std::move(in.state)};
}

NemotronHGatedRMSNorm::NemotronHGatedRMSNorm(std::int64_t channels, std::int64_t groupSize, float eps)
    : weight_(nn::placeholder({channels}, 1.0)), groupSize_(groupSize), eps_(eps) {
    registerParameter("weight", weight_);
}

Array NemotronHGatedRMSNorm::operator()(const Array& y, const Array& gate) const {
    const Array gated = tensor::multiply(mamba2Float(y), nn::silu(mamba2Float(gate)));
    tensor::Shape grouped = gated.shape();
    // A last axis of 32 with a group size of 16 becomes [..., 2, 16], so rmsNorm, working on the
    // last axis, treats each group apart. The channel count must be a multiple of the group size.
    grouped.back() /= groupSize_;
    grouped.push_back(groupSize_);
    // No weight goes to rmsNorm because weight_ has one value per channel of the full row, not per
    // channel of a group; it is applied once the row has its old shape again.
    const Array normed = tensor::reshape(tensor::fast::rmsNorm(tensor::reshape(gated, grouped), std::nullopt, eps_),
                                         gated.shape());
    return tensor::astype(tensor::multiply(normed, weight_), y.dtype());
}

NemotronHMamba2Mixer::NemotronHMamba2Mixer(const NemotronHConfiguration& c)
    : heads_(c.mambaHeads), headDim_(c.mambaHeadDim), stateSize_(c.ssmStateSize), groups_(c.groups),
      kernel_(c.convolutionKernel), chunkSize_(c.chunkSize), timeStepMinimum_(c.timeStepMinimum),
      timeStepMaximum_(c.timeStepMaximum),
      inProj_(std::make_shared<nn::Linear>(c.hiddenSize, 2 * c.mambaInnerSize() + 2 * c.groups * c.ssmStateSize +
                                                             c.mambaHeads, c.mambaProjectionBias)),
      conv1d_(std::make_shared<nn::Conv1d>(c.convolutionChannels(), c.convolutionChannels(), c.convolutionKernel, 1, 0,
                                           1, c.convolutionChannels(), c.convolutionBias)),
      aLog_(nn::placeholder({c.mambaHeads})), d_(nn::placeholder({c.mambaHeads}, 1.0)),
      dtBias_(nn::placeholder({c.mambaHeads})),
      norm_(std::make_shared<NemotronHGatedRMSNorm>(c.mambaInnerSize(), c.mambaInnerSize() / c.groups, c.normEpsilon)),
      outProj_(std::make_shared<nn::Linear>(c.mambaInnerSize(), c.hiddenSize, c.mambaProjectionBias)) {
    registerModule("in_proj", inProj_);
    registerModule("conv1d", conv1d_);
    registerParameter("A_log", aLog_);
    registerParameter("D", d_);
    registerParameter("dt_bias", dtBias_);
    registerModule("norm", norm_);
    registerModule("out_proj", outProj_);
}

struct NemotronHMamba2Mixer::Projections {
    tensor::QuantizedRowProduct in, out;
    Dtype projectedType, outputType; // of in_proj's and out_proj's results, as the layers store them
    // The layer's input row in float, quantised later by the region's threads.
    std::vector<float> x;
};

std::optional<NemotronHMamba2Mixer::Projections> NemotronHMamba2Mixer::projections(const Array& x) const {
    auto in = linearRowProduct(*inProj_), out = linearRowProduct(*outProj_);
    // Both projections must offer a row product, or neither is fused. Comparing the whole size of
    // x with in_proj's input width also rules out more than one row.
    if (!in || !out || x.size() != in->inputs() || !isStepType(x.dtype())) {
        return std::nullopt;
    }
    const auto tablesOf = [](const nn::Linear& linear) {
        // The reference cast throws if the layer is not nn::Quantized, so it must stay behind the
        // check above that linearRowProduct gave a product for both layers.
        return dynamic_cast<const nn::Quantized&>(linear).scales().dtype();
    };
    // The type the layer itself would give its result: a float16 input with float32 scales yields
    // float32.
    const Dtype projectedType = tensor::promoteTypes(x.dtype(), tablesOf(*inProj_));
    const Dtype outputType = tensor::promoteTypes(x.dtype(), tablesOf(*outProj_));
    std::vector<float> row(static_cast<std::size_t>(x.size()));
    // loadAs reads consecutive values, hence the contiguous form; that temporary lives until the
    // end of the statement, so the pointer holds for the whole call.
    loadAs(tensor::contiguous(x).rawData(), row.size(), x.dtype(), row.data());
    return Projections{std::move(*in), std::move(*out), projectedType, outputType, std::move(row)};
}

Array NemotronHMamba2Mixer::operator()(const Array& x, MambaCache* cache) const {
    const std::int64_t batch = x.dim(0), length = x.dim(1);
    const std::int64_t inner = std::int64_t{heads_} * headDim_, groupWidth = std::int64_t{groups_} * stateSize_;
    const std::int64_t channels = inner + 2 * groupWidth;
    if (length == 1 && batch == 1) {
        if (std::optional<Projections> fused = projections(x)) {
            // Only the type and shape are settled here; the region fills in the values before it
            // reads them.
            const Array projected = Array::empty({1, 1, fused->in.outputs()}, fused->projectedType);
            if (std::optional<Array> out = oneToken(x.dtype(), projected, cache, &*fused)) {
                return *out;
            }
        }
    }
    const Array projected = (*inProj_)(x);
    // Any batch size may take this route, unlike the fused one. Here out_proj runs as an ordinary
    // layer on the normed rows.
    if (length == 1) {
        if (std::optional<Array> normed = oneToken(x.dtype(), projected, cache)) {
            return (*outProj_)(*normed);
        }
    }
    // For the 132-wide example of the constructor, the gate takes channels 0 to 31, x, B and C
    // take 32 to 127, and the raw dt 128 to 131.
    const Array gate = tensor::sliceAxis(projected, -1, 0, inner);
    const Array xbc = tensor::sliceAxis(projected, -1, inner, inner + channels);
    const Array dtRaw = tensor::sliceAxis(projected, -1, inner + channels, inner + channels + heads_);

    // The causal convolution sees the last K − 1 inputs before these tokens (zeros at the start).
    const std::optional<Array> previous = cache ? cache->convolutionState() : std::nullopt;
    const Array history = previous ? tensor::astype(*previous, xbc.dtype())
                                   : tensor::zeros({batch, kernel_ - 1, channels}, xbc.dtype());
    // K − 1 earlier inputs plus L new ones give exactly L outputs without padding: with K = 4 and
    // L = 5, eight inputs yield five.
    const Array window = tensor::concatenate({history, xbc}, 1);
    const Array convolved = nn::silu((*conv1d_)(window));
    const Array xs = tensor::reshape(tensor::sliceAxis(convolved, -1, 0, inner), {batch, length, heads_, headDim_});
    const Array bs = tensor::reshape(tensor::sliceAxis(convolved, -1, inner, inner + groupWidth),
                                     {batch, length, groups_, stateSize_});
    const Array cs = tensor::reshape(tensor::sliceAxis(convolved, -1, inner + groupWidth, channels),
                                     {batch, length, groups_, stateSize_});

    Array dt = tensor::softplus(tensor::add(mamba2Float(dtRaw), mamba2Float(dtBias_)));
    // Softplus is never negative, so a minimum of zero or less cannot bind, and with an infinite
    // maximum as well the clip is left out.
    if (timeStepMinimum_ > 0 || timeStepMaximum_ < std::numeric_limits<float>::infinity()) {
        dt = tensor::clip(dt, Array(timeStepMinimum_), Array(timeStepMaximum_));
    }
    // The minus sign before the exponential keeps A from being positive whatever A_log holds, so
    // with dt ≥ 0 the decay exp(dt · A) does not exceed 1.
    const Array a = tensor::negative(tensor::exp(mamba2Float(aLog_)));
    const std::optional<Array> state = cache ? cache->ssmState() : std::nullopt;
    const Mamba2ScanResult scan = length == 1 ? mamba2ScanOneToken(xs, dt, a, bs, cs, state)
                                              : mamba2ScanChunked(xs, dt, a, bs, cs, state, chunkSize_);
    // D has one value per head, widened to scale all of the head's P channels.
    const Array skip = tensor::multiply(mamba2Float(xs), tensor::expandDims(mamba2Float(d_), -1));
    const Array y = tensor::reshape(tensor::add(scan.y, skip), {batch, length, inner});
    if (cache) {
        // The last K − 1 rows of the window, which still include older history when few tokens
        // came in: with K = 4 and one token, h0 h1 h2 x becomes h1 h2 x.
        cache->set(0, tensor::contiguous(tensor::sliceAxis(window, 1, length, length + kernel_ - 1)));
        cache->set(1, scan.state);
        cache->advance(static_cast<int>(length));
    }
    // y is rounded to the input's type before the norm widens it again; phases() repeats this
    // rounding, so the two must change together.
    return (*outProj_)((*norm_)(tensor::astype(y, x.dtype()), gate));
}

std::optional<NemotronHMamba2Mixer::Token> NemotronHMamba2Mixer::token(Dtype outputType, const Array& projected,
                                                                       MambaCache* cache) const {
    const Array& weightArray = conv1d_->weight();
    const std::int64_t batch = projected.dim(0), inner = std::int64_t{heads_} * headDim_;
    const std::int64_t groupWidth = std::int64_t{groups_} * stateSize_, channels = inner + 2 * groupWidth;
    const std::int64_t width = projected.dim(-1), history = kernel_ - 1;
    // Each parameter that phases() reads through raw pointers is listed here, so that an
    // unsuitable type is turned down before any work starts.
    std::vector<Array> parameters = {weightArray, aLog_, d_, dtBias_, norm_->weight()};
    if (conv1d_->bias()) {
        parameters.push_back(*conv1d_->bias());
    }
    const bool floating = isStepType(outputType) && isStepType(projected.dtype()) &&
                          std::all_of(parameters.begin(), parameters.end(),
                                      [](const Array& p) { return isStepType(p.dtype()); });
    // The taps are addressed as channel · K + k, which holds only for a [channels, K, 1] weight,
    // and the slices of a projected row only for exactly this width.
    if (!floating || weightArray.shape() != tensor::Shape{channels, kernel_, 1} || width != inner + channels + heads_ ||
        kernel_ > maximumKernel) {
        return std::nullopt;
    }
    // The token keeps a reference to this mixer, which must therefore outlive it.
    Token token(*this);
    token.batch_ = batch;
    token.width_ = width;
    token.outputType_ = outputType;
    // The types the layer-by-layer path stores its steps in: the window as the projection, the convolution's
    // output as its operands' promotion.
    token.windowType_ = projected.dtype();
    // Without a bias the weight's type is promoted a second time, which changes nothing.
    token.convolvedType_ = tensor::promoteTypes(tensor::promoteTypes(token.windowType_, weightArray.dtype()),
                                                conv1d_->bias() ? conv1d_->bias()->dtype() : weightArray.dtype());
    // In the fused route the region has not written this array yet, so only its type and shape may
    // be used in this method, not its values.
    token.projected_ = projected;
    token.weight_ = tensor::contiguous(weightArray);
    token.aLog_ = tensor::contiguous(aLog_);
    token.d_ = tensor::contiguous(d_);
    token.dtBias_ = tensor::contiguous(dtBias_);
    token.normWeight_ = tensor::contiguous(norm_->weight());
    if (conv1d_->bias()) {
        token.bias_ = tensor::contiguous(*conv1d_->bias());
    }
    if (cache && cache->convolutionState()) {
        token.previous_ = tensor::contiguous(*cache->convolutionState());
    }
    token.before_ = cache && cache->ssmState() ? tensor::contiguous(mamba2Float(*cache->ssmState()))
                                               : tensor::zeros({batch, heads_, headDim_, stateSize_});
    const tensor::Shape windowShape{batch, history, channels};
    // A cached window or state of another shape gives nothing here, before the cache has been
    // changed.
    if ((token.previous_ && (token.previous_->shape() != windowShape || !isStepType(token.previous_->dtype()))) ||
        token.before_.shape() != tensor::Shape{batch, heads_, headDim_, stateSize_}) {
        return std::nullopt;
    }
    // The new window and state get arrays of their own: phases() still reads the old ones while it
    // writes, and the cache keeps the old ones until finish().
    token.window_ = Array::empty(windowShape, token.windowType_);
    token.after_ = Array::empty(token.before_.shape(), Dtype::float32);
    token.normed_ = Array::empty({batch, 1, inner}, outputType);
    // Kept by each calling thread between tokens.
    thread_local std::vector<float> callersConvolved, callersGated;
    // Tokens prepared on the same thread share these two vectors, so one token's phases must be
    // over before the next token is prepared there.
    callersConvolved.resize(static_cast<std::size_t>(batch * channels));
    callersGated.resize(static_cast<std::size_t>(batch * inner));
    // Pointers are handed on because a region thread that named the thread_local vectors itself
    // would reach its own copies instead of the caller's.
    token.convolved_ = &callersConvolved;
    token.gated_ = &callersGated;
    return token;
}

// Three loops, each reading what the one before wrote: the convolution fills `convolved`, the scan
// turns it into `gated`, and the norm turns that into normed_. Each loop must be complete on all
// threads before the next begins.
void NemotronHMamba2Mixer::Token::phases(tensor::ThreadPool::Region& region) {
    const NemotronHMamba2Mixer& m = mixer_;
    const std::int64_t batch = batch_, width = width_, kernel = m.kernel_, history = kernel - 1;
    const std::int64_t heads = m.heads_, headDim = m.headDim_, stateSize = m.stateSize_;
    const std::int64_t inner = heads * headDim, groupWidth = std::int64_t{m.groups_} * stateSize;
    const std::int64_t channels = inner + 2 * groupWidth, perGroup = heads / m.groups_;
    const std::int64_t groupSize = inner / m.groups_, stateRow = headDim * stateSize;
    const Dtype windowType = windowType_, convolvedType = convolvedType_, outputType = outputType_;
    const float* in = before_.data<float>();
    float* out = after_.mutableData<float>();
    std::vector<float>& convolved = *convolved_;
    std::vector<float>& gated = *gated_;
    const bool clipped = m.timeStepMinimum_ > 0 || m.timeStepMaximum_ < std::numeric_limits<float>::infinity();
    region.forEach(static_cast<std::size_t>(batch * channels), runValues, [&](std::size_t begin, std::size_t end) {
        // The chunk's values in float a run at a time, the runs within one batch row.
        for (auto at = static_cast<std::int64_t>(begin); at < static_cast<std::int64_t>(end);) {
            const std::int64_t b = at / channels, first = at % channels;
            // A run stops at the end of a batch row. With 96 channels, a chunk from 80 to 120
            // splits into 16 values of batch 0 and 24 of batch 1. The stack buffers hold runValues
            // entries, so chunks must not be longer than that.
            const std::int64_t count = std::min<std::int64_t>(static_cast<std::int64_t>(end) - at, channels - first);
            float taps[runValues * maximumKernel], earlier[maximumKernel][runValues];
            float input[runValues], biases[runValues];
            loadRun(weight_, first * kernel, count * kernel, taps);
            for (std::int64_t k = 0; k < history; ++k) {
                if (previous_) {
                    loadRun(*previous_, (b * history + k) * channels + first, count, earlier[k]);
                    for (std::int64_t i = 0; i < count; ++i) {
                        // The layer-by-layer path casts the cached window to the projection's type
                        // before it convolves, so the same rounding is applied here.
                        earlier[k][i] = roundTo(windowType, earlier[k][i]);
                    }
                } else {
                    std::fill_n(earlier[k], count, 0.0f);
                }
            }
            // The x, B and C inputs follow the gate's `inner` channels in each projected row.
            loadRun(projected_, b * width + inner + first, count, input);
            if (bias_) {
                loadRun(*bias_, first, count, biases);
            }
            // The window moves on by the new input.
            for (std::int64_t k = 0; k < history; ++k) {
                // Row 0 is the oldest. With K = 4 the new rows are the old rows 1 and 2 and then
                // the new input.
                storeRun(k + 1 < history ? earlier[k + 1] : input, count, window_, (b * history + k) * channels + first);
            }
            float* values = convolved.data() + b * channels + first;
            for (std::int64_t i = 0; i < count; ++i) {
                const float* tap = taps + i * kernel;
                float sum = 0;
                for (std::int64_t k = 0; k < history; ++k) {
                    sum += earlier[k][i] * tap[k];
                }
                // The newest input meets the last tap, as in the layer path, where the window ends
                // with the new token.
                sum += input[i] * tap[history];
                // The sum is rounded once before the bias and once after it, as when the
                // convolution's result and the biased result are each stored.
                float value = roundTo(convolvedType, sum);
                if (bias_) {
                    value = roundTo(convolvedType, value + biases[i]);
                }
                values[i] = value;
            }
            // silu on the vector kernel the layer-by-layer path applies.
            token_step::applyStored(tensor::kernels::simd::UnaryOp::silu, convolvedType, values, count);
            at += count;
        }
    });
    // The end index is ignored: each call handles exactly one row, which relies on the chunk size
    // of 1.
    region.forEach(static_cast<std::size_t>(batch * heads), 1, [&](std::size_t row, std::size_t) {
        const auto r = static_cast<std::int64_t>(row);
        const std::int64_t b = r / heads, head = r % heads;
        const float raw = mamba2ValueAt(projected_, b * width + inner + channels + head) + mamba2ValueAt(dtBias_, head);
        // Softplus written so that the exponent is never positive. At raw = 100 this gives 100,
        // where exp(100) would overflow a float; at raw = 0 it gives log 2 ≈ 0.693.
        float step = std::max(raw, 0.0f) + std::log1p(std::exp(-std::fabs(raw)));
        if (clipped) {
            step = std::min(std::max(step, m.timeStepMinimum_), m.timeStepMaximum_);
        }
        const float a = -std::exp(mamba2ValueAt(aLog_, head));
        const float* xRow = convolved.data() + b * channels + head * headDim;
        // The division comes first and drops the remainder: with 2 heads per group and N = 16,
        // head 3 gives 3 / 2 = 1 and so an offset of 16. C lies groupWidth values after B, as the
        // next call uses it.
        const float* bRow = convolved.data() + b * channels + inner + head / perGroup * stateSize;
        float* y = gated.data() + b * inner + head * headDim;
        mamba2ScanRow(xRow, step, std::exp(step * a), bRow, bRow + groupWidth, in + r * stateRow, out + r * stateRow,
                      y, headDim, stateSize);
        const float skip = mamba2ValueAt(d_, head);
        // The gate's silu a run at a time on the vector kernel.
        for (std::int64_t first = 0; first < headDim; first += runValues) {
            const std::int64_t count = std::min(runValues, headDim - first);
            float gate[runValues];
            loadRun(projected_, b * width + head * headDim + first, count, gate);
            tensor::kernels::simd::unary(tensor::kernels::simd::UnaryOp::silu, Dtype::float32, gate, gate,
                                         static_cast<std::size_t>(count));
            for (std::int64_t p = 0; p < count; ++p) {
                // The scan's output and the skip are added in float and rounded to the output type
                // before the gate, matching the cast ahead of the norm in the layer path. The
                // gated product itself stays in float.
                const float value = roundTo(outputType, y[first + p] + xRow[first + p] * skip);
                y[first + p] = value * gate[p];
            }
        }
    });
    // A unit is one group of one batch row. As `inner` is groups times groupSize, unit · groupSize
    // is also its place in the flat `gated` buffer.
    region.forEach(static_cast<std::size_t>(batch * m.groups_), 1, [&](std::size_t unit, std::size_t) {
        const std::int64_t first = static_cast<std::int64_t>(unit) * groupSize;
        const float* values = gated.data() + first;
        // The group is scaled by one over its root mean square. Leaving eps aside, the values 3
        // and 4 have a mean square of 12.5 and a scale of about 0.283, giving 0.849 and 1.131. A
        // positive eps keeps the scale finite for a group of zeros.
        const float scale =
            1.0f / std::sqrt(sumOfSquares(values, groupSize) / static_cast<float>(groupSize) + m.norm_->eps());
        // The norm's weight is shared by the batch rows, so its index starts again in each row:
        // with `inner` 32 and groups of 16, unit 3 starts at 48 but reads weights from 16.
        const std::int64_t channel = first % inner;
        for (std::int64_t i = 0; i < groupSize; i += runValues) {
            const std::int64_t count = std::min(runValues, groupSize - i);
            float weights[runValues], row[runValues];
            loadRun(normWeight_, channel + i, count, weights);
            for (std::int64_t j = 0; j < count; ++j) {
                row[j] = values[i + j] * scale * weights[j];
            }
            storeRun(row, count, normed_, first + i);
        }
    });
}

void NemotronHMamba2Mixer::Token::finish(MambaCache* cache) {
    if (cache) {
        // The window and state are moved out, so phases() cannot run again on this token and
        // finish() is called once; normed_ stays readable afterwards.
        cache->set(0, std::move(window_));
        cache->set(1, std::move(after_));
        cache->advance(1);
    }
}

std::optional<Array> NemotronHMamba2Mixer::oneToken(Dtype outputType, const Array& projectedArray,
                                                    MambaCache* cache, Projections* fused) const {
    const std::int64_t inner = std::int64_t{heads_} * headDim_;
    // The scan's row goes straight into out_proj's product, so that product must take exactly
    // `inner` values.
    if (fused && (fused->out.inputs() != inner || !isStepType(fused->projectedType) || !isStepType(fused->outputType))) {
        return std::nullopt;
    }
    // Row-major already when the region writes it.
    std::optional<Token> token =
        this->token(outputType, fused ? projectedArray : tensor::contiguous(projectedArray), cache);
    if (!token) {
        return std::nullopt;
    }
    // With the projections: their outputs in float, the layer's input row and the normed row quantised for them.
    // Kept by each calling thread between tokens; references of their own, so that the region's threads use the
    // caller's.
    thread_local std::vector<float> callersProducts;
    thread_local std::vector<std::unique_ptr<tensor::QuantizedRow>> callersRows;
    std::vector<float>& products = callersProducts;
    tensor::QuantizedRow* inputRow = nullptr;
    tensor::QuantizedRow* normedRow = nullptr;
    std::optional<Array> output;
    std::atomic<bool> nonFinite = false;
    if (fused) {
        // Both projections use this buffer in turn, so it is sized for the wider output. The
        // normed row's `inner` values fit too, since in_proj's output is wider than that.
        products.resize(static_cast<std::size_t>(std::max(projectedArray.dim(-1), fused->out.outputs())));
        // Slots 0 and 1 keep the two quantised rows apart, since their formats and lengths may
        // differ.
        inputRow = &token_step::reusedRow(callersRows, 0, fused->in.format(), fused->in.inputs());
        normedRow = &token_step::reusedRow(callersRows, 1, fused->out.format(), inner);
        output = Array::empty({1, 1, fused->out.outputs()}, fused->outputType);
    }
    // Each thread of the region runs this whole body, and the forEach calls share out the work, so
    // all threads must come to the same phases in the same order.
    tensor::ThreadPool::shared().parallelRegion([&](tensor::ThreadPool::Region& region) {
        // The projections' phases, rounded as the layers store their results.
        token_step::StepThread step(region, Dtype::float32, nonFinite);
        const auto project = [&](const tensor::QuantizedRowProduct& product, const tensor::QuantizedRow& row,
                                 Array& out) {
            const std::int64_t n = product.outputs();
            // Threads take separate ranges of output rows, and each stores its own range in the
            // layer's type, so the buffer and the array are written without overlap.
            step.forEach(n, step.rowsPerChunk(n), [&](std::int64_t begin, std::int64_t end) {
                step.multiply(product, row, begin, end, products.data());
                const auto size = static_cast<std::int64_t>(out.itemsize());
                storeAs(products.data() + begin, static_cast<std::size_t>(end - begin), out.dtype(),
                        static_cast<std::byte*>(out.mutableRawData()) + begin * size);
            });
        };
        if (fused) {
            const std::int64_t k = fused->in.inputs();
            // The whole input row must be quantised before the product starts, since each output
            // depends on every input.
            step.forEach(k, step.sharesOf(k, inputRow->partUnit()), [&](std::int64_t begin, std::int64_t end) {
                step.quantize(fused->x.data(), *inputRow, begin, end);
            });
            // The write has to land in the buffer that the token also holds as projected_; this is
            // why the fused route passes its array to token() directly, without making it
            // contiguous first.
            Array written = projectedArray;
            project(fused->in, *inputRow, written);
        }
        // From here projected_ must hold in_proj's values, whether the product above or the
        // ordinary layer wrote them.
        token->phases(region);
        if (fused) {
            step.loadAndQuantize(token->normed(), products.data(), *normedRow);
            project(fused->out, *normedRow, *output);
        }
    });
    // Runs once on the calling thread after the region has ended, so no thread is still reading
    // the old window or state when the cache lets go of them.
    token->finish(cache);
    return fused ? *output : token->normed();
}

} // namespace lm
