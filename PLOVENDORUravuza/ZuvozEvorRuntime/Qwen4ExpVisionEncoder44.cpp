/*
 * Turns normalised pixels into one embedding per merge window. Pixels are cut into patches, given
 * interpolated position embeddings, passed through the attention blocks with rotary angles, and
 * joined window by window in the merger. These steps share one token order, in which the patches
 * of a merge window are adjacent, so the patch, position and rotary code must change together. The
 * guarded entry point validates the shape, announces memory and evaluates group by group between
 * checks; the plain call and the trace build the same computation without those steps.
 */
#include "PLOVENDORUravuza/ZuvozEvorRuntime/Qwen4ExpVisionEncoder44.hpp"

#include "Libraries/NN/Activations.hpp"
#include "Libraries/Tensor/Allocator.hpp"
#include "Libraries/Tensor/fast/Attention.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Indexing.hpp"
#include "Libraries/Tensor/ops/Join.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/Reduce.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/ZuvozEvorVisionError44.hpp"

#include <algorithm>
#include <cmath>

namespace ploven {

namespace {

using tensor::Array;

constexpr float normEps = 1e-6f;

// A negative factor is refused before the cast, since -1 would otherwise turn into 2^64 - 1. An
// empty list gives 1.
std::uint64_t checkedProduct(std::initializer_list<std::int64_t> factors) {
    std::uint64_t product = 1;
    for (const std::int64_t factor : factors) {
        if (factor < 0 || __builtin_mul_overflow(product, static_cast<std::uint64_t>(factor), &product)) {
            throw ZuvozEvorVisionError44(ZuvozEvorVisionError44::Code::invalidPixelShape);
        }
    }
    return product;
}

}  // namespace

// The hidden size must divide evenly by the head count, or the reshape into heads fails. For
// example, 1152 over 16 heads gives 72 per head and a scale of 72^-0.5, about 0.118.
Qwen4ExpVisionAttention44::Qwen4ExpVisionAttention44(const Qwen4ExpVisionConfiguration& c)
    : heads_(c.numHeads),
      headDim_(c.hiddenSize / c.numHeads),
      scale_(std::pow(static_cast<float>(c.hiddenSize / c.numHeads), -0.5f)),
      qkv_(std::make_shared<nn::Linear>(c.hiddenSize, 3 * c.hiddenSize, true)),
      proj_(std::make_shared<nn::Linear>(c.hiddenSize, c.hiddenSize, true)) {
    // Registered names make up the parameter paths that the checkpoint loader fills under full
    // verification, so renaming one stops existing checkpoints from loading.
    registerModule("qkv", qkv_);
    registerModule("proj", proj_);
}

// Treats entry j and entry j + half of each head as a point in the plane and rotates it by the
// patch's j-th angle. A zero angle changes nothing; a quarter turn takes (1, 0) to (0, 1). The
// work is done in float32 and cast back, so the caller's type is kept.
Array Qwen4ExpVisionAttention44::applyRotary(const Array& x, const Array& rotary) const {
    const std::int64_t length = x.dim(1);
    const std::int64_t half = rotary.dim(1);
    // The axes of length 1 spread one angle table over the whole batch and all heads.
    const Array c = tensor::reshape(tensor::cos(rotary), {1, length, 1, half});
    const Array s = tensor::reshape(tensor::sin(rotary), {1, length, 1, half});
    const Array x1 = tensor::astype(tensor::sliceAxis(x, 3, 0, half), tensor::Dtype::float32);
    const Array x2 = tensor::astype(tensor::sliceAxis(x, 3, half, 2 * half), tensor::Dtype::float32);
    return tensor::astype(tensor::concatenate({x1 * c - x2 * s, x1 * s + x2 * c}, 3), x.dtype());
}

Array Qwen4ExpVisionAttention44::fusedAttention(const Array& queries, const Array& keys, const Array& values,
                                                float scale) {
    // The array framework's fused kernel takes every head width, so no padding to a served width is needed.
    return tensor::fast::scaledDotProductAttention(queries, keys, values, scale);
}

Array Qwen4ExpVisionAttention44::operator()(const Array& x, const Array& rotary) const {
    const std::int64_t batch = x.dim(0);
    const std::int64_t length = x.dim(1);
    // One projection yields queries, keys and values side by side; axis 2 picks among them in that
    // order, which is the order the stored weights rely on.
    const Array qkv = tensor::reshape((*qkv_)(x), {batch, length, 3, heads_, headDim_});
    const Array queries = applyRotary(tensor::squeeze(tensor::sliceAxis(qkv, 2, 0, 1), {2}), rotary);
    const Array keys = applyRotary(tensor::squeeze(tensor::sliceAxis(qkv, 2, 1, 2), {2}), rotary);
    // Values are not rotated: position enters only through the match between queries and keys.
    const Array values = tensor::squeeze(tensor::sliceAxis(qkv, 2, 2, 3), {2});
    // The kernel wants heads before length, so the two axes are swapped going in and swapped back
    // before the heads are joined. No mask is passed, so each patch attends to all patches of its
    // own batch entry.
    const Array attended =
        fusedAttention(tensor::transpose(queries, {0, 2, 1, 3}), tensor::transpose(keys, {0, 2, 1, 3}),
                       tensor::transpose(values, {0, 2, 1, 3}), scale_);
    return (*proj_)(tensor::reshape(tensor::transpose(attended, {0, 2, 1, 3}), {batch, length, heads_ * headDim_}));
}

Qwen4ExpVisionMLP44::Qwen4ExpVisionMLP44(const Qwen4ExpVisionConfiguration& c)
    : linearFC1_(std::make_shared<nn::Linear>(c.hiddenSize, c.intermediateSize, true)),
      linearFC2_(std::make_shared<nn::Linear>(c.intermediateSize, c.hiddenSize, true)) {
    registerModule("linear_fc1", linearFC1_);
    registerModule("linear_fc2", linearFC2_);
}

// Uses the approximate GELU, whereas the merger uses the other form. Their results differ
// slightly, so they are not interchangeable for trained weights.
Array Qwen4ExpVisionMLP44::operator()(const Array& x) const {
    return (*linearFC2_)(nn::geluApproximate((*linearFC1_)(x)));
}

Qwen4ExpVisionBlock44::Qwen4ExpVisionBlock44(const Qwen4ExpVisionConfiguration& c)
    : attention_(std::make_shared<Qwen4ExpVisionAttention44>(c)),
      mlp_(std::make_shared<Qwen4ExpVisionMLP44>(c)),
      norm1_(std::make_shared<nn::LayerNorm>(c.hiddenSize, normEps)),
      norm2_(std::make_shared<nn::LayerNorm>(c.hiddenSize, normEps)) {
    registerModule("attn", attention_);
    registerModule("mlp", mlp_);
    registerModule("norm1", norm1_);
    registerModule("norm2", norm2_);
}

// Normalisation applies only to the input of each branch; the running sum itself is carried
// forward unnormalised.
Array Qwen4ExpVisionBlock44::operator()(const Array& x, const Array& rotary) const {
    const Array h = x + (*attention_)((*norm1_)(x), rotary);
    return h + (*mlp_)((*norm2_)(h));
}

// Repeats the steps of the plain call to expose the values in between, so a change to one must be
// made in the other for the trace to stay true.
Qwen4ExpVisionTrace44 Qwen4ExpVisionBlock44::forwardTrace(const Array& x, const Array& rotary) const {
    Qwen4ExpVisionTrace44 trace;
    const Array attended = (*attention_)((*norm1_)(x), rotary);
    const Array h = x + attended;
    const Array mlp = (*mlp_)((*norm2_)(h));
    trace.emplace("attention", attended);
    trace.emplace("after_attention", h);
    trace.emplace("mlp", mlp);
    trace.emplace("output", h + mlp);
    return trace;
}

Qwen4ExpVisionPatchEmbed44::Qwen4ExpVisionPatchEmbed44(const Qwen4ExpVisionConfiguration& c)
    : patchSize_(c.patchSize),
      temporalPatchSize_(c.temporalPatchSize),
      hiddenSize_(c.hiddenSize),
      mergeSize_(c.spatialMergeSize) {
    // Kernel and stride are equal, so patches do not overlap and the frames of one group collapse
    // to a single temporal step.
    const std::array<int, 3> kernel{static_cast<int>(c.temporalPatchSize), static_cast<int>(c.patchSize),
                                    static_cast<int>(c.patchSize)};
    proj_ = std::make_shared<nn::Conv3d>(3, c.hiddenSize, kernel, kernel);
    registerModule("proj", proj_);
}

Array Qwen4ExpVisionPatchEmbed44::operator()(const Array& pixels) const {
    const std::int64_t groups = pixels.dim(0);
    const std::int64_t gridH = pixels.dim(2) / patchSize_;
    const std::int64_t gridW = pixels.dim(3) / patchSize_;
    const std::int64_t m = mergeSize_;
    const Array patches = (*proj_)(pixels);  // [N, 1, gridH, gridW, d]
    // Reorders patches from row order to window order. On a 4 × 4 grid with m = 2, the row-order
    // patches 0, 1, 4, 5 come first, then 2, 3, 6, 7. Both grid sides must be multiples of m, and
    // the temporal axis of length 1 disappears in the reshape.
    const Array windows =
        tensor::reshape(patches, {groups, gridH / m, m, gridW / m, m, hiddenSize_});
    return tensor::reshape(tensor::transpose(windows, {0, 1, 3, 2, 4, 5}), {groups, gridH * gridW, hiddenSize_});
}

Qwen4ExpVisionMerger44::Qwen4ExpVisionMerger44(const Qwen4ExpVisionConfiguration& c)
    : mergeSize_(c.spatialMergeSize),
      mergedDimension_(c.hiddenSize * c.spatialMergeSize * c.spatialMergeSize),
      norm_(std::make_shared<nn::LayerNorm>(c.hiddenSize, normEps)),
      linearFC1_(std::make_shared<nn::Linear>(mergedDimension_, mergedDimension_, true)),
      linearFC2_(std::make_shared<nn::Linear>(mergedDimension_, c.outHiddenSize, true)) {
    registerModule("norm", norm_);
    registerModule("linear_fc1", linearFC1_);
    registerModule("linear_fc2", linearFC2_);
}

// Joins each run of m × m neighbouring tokens into one long row, which is a true square of the
// picture only because of the window order set earlier. With m = 2, 1872 tokens of width 1152
// become 468 rows of width 4608. Normalisation comes first and works on single tokens.
Array Qwen4ExpVisionMerger44::operator()(const Array& x) const {
    const std::int64_t rows = x.dim(1) / (mergeSize_ * mergeSize_);
    const Array y = tensor::reshape((*norm_)(x), {x.dim(0), rows, mergedDimension_});
    return (*linearFC2_)(nn::gelu((*linearFC1_)(y)));
}

// The position table starts as a placeholder that only fixes its shape; the real values arrive
// with the loader's update, which has to come before any forward pass.
Qwen4ExpVisionEncoder44::Qwen4ExpVisionEncoder44(const Qwen4ExpVisionConfiguration& c)
    : configuration_(c),
      rotaryDim_(c.hiddenSize / c.numHeads),
      patchSize_(c.patchSize),
      patchEmbed_(std::make_shared<Qwen4ExpVisionPatchEmbed44>(c)),
      posEmbed_(nn::placeholder({numPositions, c.hiddenSize})),
      merger_(std::make_shared<Qwen4ExpVisionMerger44>(c)) {
    for (std::int64_t k = 0; k < c.depth; ++k) blocks_.push_back(std::make_shared<Qwen4ExpVisionBlock44>(c));
    registerModule("patch_embed", patchEmbed_);
    registerParameter("pos_embed", posEmbed_);
    registerModules("blocks", blocks_);
    registerModule("merger", merger_);
}

// Resamples the learned square table to the picture's grid by bilinear interpolation, so any grid
// can use the same weights. The row count must be a perfect square: 2304 rows would give a side of
// 48.
Array Qwen4ExpVisionEncoder44::interpolatedPositionEmbeddings(std::int64_t gridH, std::int64_t gridW) const {
    const std::int64_t rows = posEmbed_.dim(0);
    const auto side = static_cast<std::int64_t>(std::sqrt(static_cast<float>(rows)));
    const auto coordinates = [&](std::int64_t count) {
        std::vector<float> positions(static_cast<std::size_t>(count));
        for (std::int64_t r = 0; r < count; ++r) {
            // Spreads the grid from the table's first row to its last, both included. Four steps
            // over a side of 48 land on 0, 15.67, 31.33 and 47. A grid of one step divides by 1
            // rather than 0 and lands on 0.
            positions[static_cast<std::size_t>(r)] = static_cast<float>(side - 1) * static_cast<float>(r) /
                                                     static_cast<float>(std::max<std::int64_t>(count - 1, 1));
        }
        return positions;
    };
    const std::vector<float> hPos = coordinates(gridH);
    const std::vector<float> wPos = coordinates(gridW);
    const std::int64_t count = gridH * gridW;
    std::array<std::vector<std::int32_t>, 4> indices;
    std::array<std::vector<float>, 4> weights;
    for (auto& list : indices) list.reserve(static_cast<std::size_t>(count));
    for (auto& list : weights) list.reserve(static_cast<std::size_t>(count));
    for (const float h : hPos) {
        const auto h0 = static_cast<std::int32_t>(h);
        // At the last row the lower neighbour would fall outside the table, so it is clamped to
        // the row itself; its weight there is zero.
        const auto h1 = static_cast<std::int32_t>(std::min<std::int64_t>(h0 + 1, side - 1));
        const float dh = h - static_cast<float>(h0);
        for (const float w : wPos) {
            const auto w0 = static_cast<std::int32_t>(w);
            const auto w1 = static_cast<std::int32_t>(std::min<std::int64_t>(w0 + 1, side - 1));
            const float dw = w - static_cast<float>(w0);
            const auto s = static_cast<std::int32_t>(side);
            indices[0].push_back(h0 * s + w0);
            indices[1].push_back(h0 * s + w1);
            indices[2].push_back(h1 * s + w0);
            indices[3].push_back(h1 * s + w1);
            // The four corner weights sum to 1. With dh = 0.25 and dw = 0.5 they are 0.375, 0.375,
            // 0.125 and 0.125, in the same corner order as the indices.
            weights[0].push_back((1 - dh) * (1 - dw));
            weights[1].push_back((1 - dh) * dw);
            weights[2].push_back(dh * (1 - dw));
            weights[3].push_back(dh * dw);
        }
    }
    const Array table = tensor::astype(posEmbed_, tensor::Dtype::float32);
    std::optional<Array> sum;
    for (std::size_t corner = 0; corner < 4; ++corner) {
        const Array term = tensor::take(table, Array(indices[corner], {count}), 0) *
                           Array(weights[corner], {count, 1});
        sum = sum ? *sum + term : term;
    }
    const std::int64_t d = configuration_.hiddenSize;
    const std::int64_t m = configuration_.spatialMergeSize;
    // Same reordering as in the patch embedding; without it each patch would receive another
    // patch's position.
    const Array windows = tensor::reshape(*sum, {gridH / m, m, gridW / m, m, d});
    return tensor::reshape(tensor::transpose(windows, {0, 2, 1, 3, 4}), {1, count, d});
}

// Gives each patch its row angles followed by its column angles. A head width of 72 makes half 36
// and yields 18 frequencies, so a patch gets 36 angles, exactly the number of pairs the attention
// rotates.
Array Qwen4ExpVisionEncoder44::rotaryEmbeddings(std::int64_t gridH, std::int64_t gridW) const {
    const std::int64_t half = rotaryDim_ / 2;
    std::vector<float> inverse;
    for (std::int64_t j = 0; j < half; j += 2) {
        inverse.push_back(1.0f / std::pow(10000.0f, static_cast<float>(j) / static_cast<float>(half)));
    }
    const auto frequencies = static_cast<std::int64_t>(inverse.size());
    const std::int64_t count = gridH * gridW;
    std::vector<float> table;
    table.reserve(static_cast<std::size_t>(count * 2 * frequencies));
    const auto append = [&](std::int64_t position) {
        for (const float f : inverse) table.push_back(static_cast<float>(position) * f);
    };
    // Walks windows of a fixed 2 × 2, the only merge size the loader admits, in the order of the
    // patch tokens: (0,0), (0,1), (1,0), (1,1), then (0,2). Both grid sides must be even for the
    // row count to fit the final shape.
    for (std::int64_t a = 0; a < gridH / 2; ++a) {
        for (std::int64_t b = 0; b < gridW / 2; ++b) {
            for (const auto& [r, c] : {std::pair{0, 0}, std::pair{0, 1}, std::pair{1, 0}, std::pair{1, 1}}) {
                append(2 * a + r);
                append(2 * b + c);
            }
        }
    }
    return Array(table, {count, 2 * frequencies});
}

Array Qwen4ExpVisionEncoder44::encode(const Array& pixels, const ZuvozEvorAllocationHook44& beforeAllocation,
                                      const ZuvozEvorSafetyCheck44& safetyCheck,
                                      const std::stop_token& cancellation) const {
    // Sides must be multiples of patch size times merge size, so that the later reshapes into
    // whole windows come out even.
    const std::int64_t factor = configuration_.patchSize * configuration_.spatialMergeSize;
    if (pixels.ndim() != 5 || pixels.dim(0) < 1 || pixels.dim(1) != configuration_.temporalPatchSize ||
        pixels.dim(4) != 3 || pixels.dim(2) < 1 || pixels.dim(3) < 1 || pixels.dim(2) % factor != 0 ||
        pixels.dim(3) % factor != 0) {
        throw ZuvozEvorVisionError44(ZuvozEvorVisionError44::Code::invalidPixelShape);
    }
    const std::int64_t gridH = pixels.dim(2) / patchSize_;
    const std::int64_t gridW = pixels.dim(3) / patchSize_;
    // Estimates the working memory of one group, as groups run one after another. With a hidden
    // size of 1152 and an intermediate size of 4304, a token counts 71296 bytes, and a 36 × 52
    // grid announces 133466112.
    const std::uint64_t perToken = checkedProduct({32, configuration_.hiddenSize}) +
                                   checkedProduct({8, configuration_.intermediateSize});
    std::uint64_t estimate = 0;
    if (__builtin_mul_overflow(checkedProduct({gridH, gridW}), perToken, &estimate)) {
        throw ZuvozEvorVisionError44(ZuvozEvorVisionError44::Code::invalidPixelShape);
    }
    zuvozEvorAnnounceAllocation(beforeAllocation, estimate);

    // Both tables depend only on the grid, so they are computed once and reused for each group.
    const Array positions = interpolatedPositionEmbeddings(gridH, gridW);
    const Array rotary = rotaryEmbeddings(gridH, gridW);
    tensor::eval({positions, rotary});
    std::vector<Array> outputs;
    for (std::int64_t t = 0; t < pixels.dim(0); ++t) {
        zuvozEvorCheckCancellation(cancellation);
        zuvozEvorRunSafetyCheck(safetyCheck);
        Array x = (*patchEmbed_)(tensor::sliceAxis(pixels, 0, t, t + 1));
        // Casting the positions to the patches' type keeps the sum from widening to float32.
        x = x + tensor::astype(positions, x.dtype());
        x.eval();
        for (const auto& block : blocks_) {
            zuvozEvorCheckCancellation(cancellation);
            zuvozEvorRunSafetyCheck(safetyCheck);
            x = (*block)(x, rotary);
            // Evaluating after each block puts real work between the checks, so cancellation can
            // take effect partway through the tower.
            x.eval();
        }
        Array y = tensor::squeeze((*merger_)(x), {0});
        y.eval();
        outputs.push_back(y);
        // The group's output is already evaluated, so cached buffers can be given back before the
        // next group starts.
        tensor::clearCache();
        zuvozEvorRunSafetyCheck(safetyCheck);
    }
    // Groups are joined along the token axis: two groups of 468 rows give 936 rows with no group
    // axis.
    Array result = tensor::concatenate(outputs, 0);
    result.eval();
    return result;
}

// Leaves shape checks to the caller and keeps the group axis, returning [N, rows, width] where the
// guarded path returns [N × rows, width].
Array Qwen4ExpVisionEncoder44::operator()(const Array& pixels) const {
    const std::int64_t gridH = pixels.dim(2) / patchSize_;
    const std::int64_t gridW = pixels.dim(3) / patchSize_;
    const Array rotary = rotaryEmbeddings(gridH, gridW);
    Array x = (*patchEmbed_)(pixels);
    x = x + tensor::astype(interpolatedPositionEmbeddings(gridH, gridW), x.dtype());
    for (const auto& block : blocks_) x = (*block)(x, rotary);
    return (*merger_)(x);
}

Qwen4ExpVisionTrace44 Qwen4ExpVisionEncoder44::forwardTrace(const Array& pixels) const {
    Qwen4ExpVisionTrace44 trace;
    const std::int64_t gridH = pixels.dim(2) / patchSize_;
    const std::int64_t gridW = pixels.dim(3) / patchSize_;
    const Array rotary = rotaryEmbeddings(gridH, gridW);
    const Array embedded = (*patchEmbed_)(pixels);
    const Array positions = interpolatedPositionEmbeddings(gridH, gridW);
    Array x = embedded + tensor::astype(positions, embedded.dtype());
    trace.emplace("patch_embed", embedded);
    trace.emplace("position_embed", positions);
    trace.emplace("pre_block", x);
    for (std::size_t k = 0; k < blocks_.size(); ++k) {
        const std::string prefix = "block_" + std::to_string(k);
        for (const auto& [name, value] : blocks_[k]->forwardTrace(x, rotary)) trace.emplace(prefix + "_" + name, value);
        // The traced output feeds the next block, so each block runs once; the same value is also
        // stored under the bare block name.
        x = trace.at(prefix + "_output");
        trace.emplace(prefix, x);
    }
    trace.emplace("output", (*merger_)(x));
    return trace;
}

}  // namespace ploven
