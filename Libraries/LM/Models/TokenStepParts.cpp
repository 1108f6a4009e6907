/*
 * Builds the int8 products, norms and heads that a one-token decode step keeps between tokens, and
 * does the work its threads share inside a pool region. The of() makers copy out what the region
 * needs and remember the module and array they came from, so that current() can tell when a plan
 * is stale. SharedInputProjections runs begin() on the calling thread, then phases() on each
 * thread of the region: rows are quantised first, then multiplied. TokenAttention likewise needs
 * begin(), inRegion() and finish() in that order. A shared atomic flag carries a non-finite input
 * from quantising to the products.
 */
#include "Libraries/LM/Models/TokenStepParts.hpp"

#include "Libraries/NN/QuantizedEmbedding.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <typeinfo>

namespace lm::token_step {

// The type is converted first and the layout made contiguous last, so the result is row-major
// whichever of the two the input lacked.
Array rowMajor(const Array& array, Dtype type) {
    return tensor::contiguous(array.dtype() == type ? array : tensor::astype(array, type));
}

void HeadRows::store(std::int64_t head, const float* values) {
    // Strides count elements and become bytes only below. With strides {_, 16384, 64, 1}, head 2
    // at position 5 starts at element 2 · 16384 + 5 · 64 = 33088. The values are written as one
    // run, so the last axis must have stride 1.
    const std::int64_t at = head * array.strides()[1] + position * array.strides()[2];
    storeAs(values, static_cast<std::size_t>(array.dim(3)), array.dtype(),
            static_cast<std::byte*>(array.mutableRawData()) + at * static_cast<std::int64_t>(array.itemsize()));
}

Vector Vector::of(const Array& array) {
    // The source is the storage of the array passed in, not of the float32 conversion: current()
    // compares it with the model's own array on later tokens.
    return {array.rawData(), tensor::astype(array, Dtype::float32).toVector<float>()};
}

std::optional<Projection> Projection::of(const std::shared_ptr<nn::Linear>& linear) {
    if (!linear) {
        return std::nullopt;
    }
    const nn::Linear& module = *linear;
    const auto* quantized = dynamic_cast<const nn::QuantizedLinear*>(&module);
    // A subclass may change the call.
    if (quantized == nullptr || typeid(module) != typeid(nn::QuantizedLinear)) {
        return std::nullopt;
    }
    // The product is empty when the int8 row form does not take these matrices or this format; the
    // caller then stays with the layer's own call.
    auto product = QuantizedRowProduct::make(quantized->weight(), quantized->scales(), quantized->biases(),
                                             quantized->groupSize(), quantized->bits(), quantized->mode());
    if (!product) {
        return std::nullopt;
    }
    return Projection{quantized, std::move(product), quantized->bias() ? Vector::of(*quantized->bias()) : Vector{}};
}

// The pointer test comes first, so `layer` is read only once it is known to be the layer the model
// still holds. A bias that was added, removed or replaced since also makes the projection stale.
bool Projection::current(const std::shared_ptr<nn::Linear>& linear) const {
    return linear.get() == layer && product->holds(layer->weight(), layer->scales()) &&
           (layer->bias() ? bias.current(*layer->bias()) : bias.values.empty());
}

// Two entries are pushed per layer, null ones for a missing layer, so equal lists mean the same
// layers in the same places.
std::vector<const void*> layerArrays(const std::vector<std::shared_ptr<nn::Linear>>& linears) {
    std::vector<const void*> arrays;
    for (const auto& linear : linears) {
        arrays.push_back(linear.get());
        arrays.push_back(linear ? linear->weight().rawData() : nullptr);
    }
    return arrays;
}

bool SharedInputProjections::current(const Linears& linears) const {
    if (linears.size() != projections_.size()) {
        return false;
    }
    for (std::size_t i = 0; i < linears.size(); ++i) {
        if (!projections_[i].current(linears[i])) {
            return false;
        }
    }
    return true;
}

// Gives the held projections while they match the layers, else tries once to make them. After a
// failure `held` is empty and `declined` remembers the layers, so later calls return null without
// reading the matrices again.
const SharedInputProjections* SharedInputProjections::kept(std::unique_ptr<SharedInputProjections>& held,
                                                           std::vector<const void*>& declined,
                                                           const Linears& linears) {
    const bool current = held && held->current(linears);
    const auto make = [&] {
        // The other methods take the input width from the first projection, so an empty set must
        // never be held.
        if (linears.empty()) {
            return false;
        }
        // Filled aside and moved into `held` only when every layer was taken; a refusal halfway
        // leaves no partial set behind.
        auto made = std::make_unique<SharedInputProjections>();
        for (const auto& linear : linears) {
            std::optional<Projection> projection = Projection::of(linear);
            if (!projection || !projection->bias.values.empty() ||
                (!made->projections_.empty() &&
                 projection->product->inputs() != made->projections_.front().product->inputs())) {
                return false;
            }
            made->projections_.push_back(std::move(*projection));
        }
        held = std::move(made);
        return true;
    };
    return keepPlan(current, held, declined, [&] { return layerArrays(linears); }, make) ? held.get() : nullptr;
}

Array TokenRowProjection::operator()(const std::shared_ptr<nn::Linear>& linear, const Array& x) {
    // A prompt's many rows are better served by the layer's product.
    if (x.ndim() >= 1 && x.dim(-1) > 0 && x.size() <= SharedInputProjections::maxRows * x.dim(-1)) {
        if (const auto* projections = SharedInputProjections::kept(held_, declined_, {linear})) {
            if (std::optional<std::vector<Array>> outputs = (*projections)(x)) {
                return std::move(outputs->front());
            }
        }
    }
    // Reached for many rows, a layer that was declined, an unsuitable type or a value that is not
    // finite.
    return (*linear)(x);
}

// The quantised rows are kept per input width: a layer's input projections and its output projection take rows of
// different widths one after the other, and rows kept for one width alone were made anew on every call.
struct SharedInputProjections::Workspace {
    std::vector<float> input;
    std::vector<std::vector<float>> outputs;
    std::vector<std::pair<std::int64_t, std::vector<std::unique_ptr<QuantizedRow>>>> rowsByWidth;
    std::vector<std::size_t> rowOf;  // per projection, its format's row among the rows of one token row
    std::vector<const tensor::quantized::KernelFormat*> formats;
    std::vector<std::int64_t> firstRow;
    std::vector<std::unique_ptr<QuantizedRow>>* rows = nullptr;  // those of the call's width

    // The reference points into rowsByWidth, which may move its entries when a new width is added,
    // so begin() takes it afresh on every call.
    std::vector<std::unique_ptr<QuantizedRow>>& rowsOf(std::int64_t width) {
        for (auto& [held, rows] : rowsByWidth) {
            if (held == width) {
                return rows;
            }
        }
        return rowsByWidth.emplace_back(width, std::vector<std::unique_ptr<QuantizedRow>>{}).second;
    }
};

std::optional<SharedInputProjections::Call> SharedInputProjections::begin(const tensor::Shape& shape,
                                                                          Dtype type) const {
    const std::int64_t k = projections_.front().product->inputs();
    if (!isStepType(type) || shape.empty() || shape.back() != k) {
        return std::nullopt;
    }
    for (const Projection& projection : projections_) {
        // The output is stored as the rows' type, so the tables must not widen it: bfloat16 rows
        // with float32 tables promote to float32 and are declined, while float32 rows with
        // bfloat16 tables are taken.
        if (tensor::promoteTypes(type, projection.tableType()) != type) {
            return std::nullopt;
        }
    }
    // Every axis but the last counts as rows: [1, 4, 2048] gives 4 tokens.
    std::int64_t tokens = 1;
    for (std::size_t axis = 0; axis + 1 < shape.size(); ++axis) {
        tokens *= shape[axis];
    }
    if (tokens > maxRows) {
        return std::nullopt;
    }
    // One workspace per calling thread; the region's threads reach it through the pointer in Call,
    // not by this name, which would give each of them its own. A second begin() on the same thread
    // reuses the buffers, so a call's phases must be done before the next one begins.
    thread_local Workspace callers;
    Workspace& w = callers;
    // The formats the projections take, one quantised row of each per token row.
    std::vector<const tensor::quantized::KernelFormat*>& formats = w.formats;
    formats.clear();
    w.rowOf.assign(projections_.size(), 0);
    for (std::size_t p = 0; p < projections_.size(); ++p) {
        const auto& format = projections_[p].product->format();
        std::size_t f = 0;
        // Linear search for an equal format: projections of formats A, B, A give formats {A, B}
        // and rowOf {0, 1, 0}, so A's row is quantised once and used twice.
        while (f < formats.size() && !(*formats[f] == format)) {
            ++f;
        }
        if (f == formats.size()) {
            formats.push_back(&format);
        }
        w.rowOf[p] = f;
    }
    // The rows side by side in each format.
    w.rows = &w.rowsOf(k);
    for (std::size_t f = 0; f < formats.size(); ++f) {
        reusedRow(*w.rows, f, *formats[f], k, tokens);
    }
    // Every projection's weight rows, numbered one after another.
    w.firstRow.assign(1, 0);
    w.outputs.resize(projections_.size());
    Call call{{}, type, tokens, &w};
    for (std::size_t p = 0; p < projections_.size(); ++p) {
        const std::int64_t n = projections_[p].product->outputs();
        w.outputs[p].resize(static_cast<std::size_t>(tokens * n));
        // Running totals with one entry more than there are projections: outputs of 1024, 256 and
        // 256 give {0, 1024, 1280, 1536}, and the last is the total that phases() shares out.
        w.firstRow.push_back(w.firstRow.back() + n);
        tensor::Shape out = shape;
        out.back() = n;
        call.outputs.push_back(Array::empty(out, type));
    }
    return call;
}

// Run by every thread of the region with the same call. The products read rows that other threads
// quantised, so the two phases cannot be merged or swapped.
void SharedInputProjections::phases(StepThread& thread, Call& call, const float* input) const {
    Workspace& w = *call.workspace;
    const std::int64_t k = projections_.front().product->inputs(), tokens = call.tokens;
    const auto perFormat = static_cast<std::int64_t>(w.formats.size());
    std::vector<std::unique_ptr<QuantizedRow>>& rows = *w.rows;
    const std::vector<std::int64_t>& firstRow = w.firstRow;
    const auto item = static_cast<std::int64_t>(tensor::sizeOf(call.type));
    thread.forEach(tokens * perFormat, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) {
            // Items run through the formats of one token before the next token: with 2 formats,
            // item 5 is token 2 in format 1.
            const std::int64_t t = i / perFormat;
            thread.quantize(input + t * k, *rows[static_cast<std::size_t>(i % perFormat)], 0, k, t);
        }
    });
    thread.forEach(firstRow.back(), thread.rowsPerChunk(firstRow.back()), [&](std::int64_t begin, std::int64_t end) {
        // A chunk may cross from one projection into the next. With firstRow {0, 1024, 1280,
        // 1536}, the chunk [1008, 1056) takes rows 1008 to 1023 of the first, then rows 0 to 31 of
        // the second.
        for (std::int64_t at = begin; at < end;) {
            std::size_t p = 0;
            while (firstRow[p + 1] <= at) {
                ++p;
            }
            const std::int64_t n = projections_[p].product->outputs();
            const std::int64_t row = at - firstRow[p], stop = std::min(end - firstRow[p], n);
            float* out = w.outputs[p].data();
            thread.multiply(*projections_[p].product, *rows[w.rowOf[p]], tokens, row, stop, out, n);
            auto* stored = static_cast<std::byte*>(call.outputs[p].mutableRawData());
            // Only this chunk's columns of each token's row are stored, so threads working on the
            // same output write separate ranges.
            for (std::int64_t t = 0; t < tokens; ++t) {
                storeAs(out + t * n + row, static_cast<std::size_t>(stop - row), call.type,
                        stored + (t * n + row) * item);
            }
            at = firstRow[p] + stop;
        }
    });
}

std::optional<std::vector<Array>> SharedInputProjections::operator()(const Array& x) const {
    std::optional<Call> call = begin(x.shape(), x.dtype());
    if (!call) {
        return std::nullopt;
    }
    // The floats live in the caller's workspace and are loaded before the region starts, so its
    // threads only read them.
    std::vector<float>& input = call->workspace->input;
    input.resize(static_cast<std::size_t>(x.size()));
    loadAs(tensor::contiguous(x).rawData(), input.size(), x.dtype(), input.data());
    std::atomic<bool> nonFinite = false;
    tensor::ThreadPool::shared().parallelRegion([&](Region& region) {
        StepThread thread(region, call->type, nonFinite);
        phases(thread, *call, input.data());
    });
    // The outputs are dropped rather than returned with NaN, so the caller can compute this input
    // with the layers' own products.
    if (nonFinite.load()) {
        return std::nullopt;
    }
    return std::move(call->outputs);
}

Norm Norm::of(const std::shared_ptr<nn::RMSNorm>& norm) {
    // A missing norm gives an empty Norm, whose current() then holds only while the model still
    // has none.
    return norm ? Norm{norm.get(), Vector::of(norm->weight()), norm->eps()} : Norm{};
}

// The exact type is compared, so a subclass, which may compute its output differently, gets no
// product and is refused.
std::optional<Head> Head::of(const nn::Module& module, Dtype type, std::int64_t inputs) {
    Head head{&module, std::nullopt, type};
    const nn::Quantized* tables = nullptr;
    if (typeid(module) == typeid(nn::QuantizedEmbedding)) {
        const auto& table = static_cast<const nn::QuantizedEmbedding&>(module);
        head.product = QuantizedRowProduct::make(table.weight(), table.scales(), table.biases(), table.groupSize(),
                                                 table.bits(), table.mode());
        tables = &table;
    } else if (typeid(module) == typeid(nn::QuantizedLinear)) {
        const auto& linear = static_cast<const nn::QuantizedLinear&>(module);
        if (linear.bias()) {
            return std::nullopt;
        }
        head.product = QuantizedRowProduct::make(linear.weight(), linear.scales(), linear.biases(), linear.groupSize(),
                                                 linear.bits(), linear.mode());
        tables = &linear;
    }
    // For a module of neither type `tables` is still null, but so is the product, and this return
    // comes before `tables` is read.
    if (!head.product || head.product->inputs() != inputs) {
        return std::nullopt;
    }
    // The logits may be wider than the activations: float16 activations with float32 scales give
    // float32 logits.
    head.logitsType = tensor::promoteTypes(type, tables->scales().dtype());
    return head;
}

bool Head::current(const nn::Module& now) const {
    if (&now != module) {
        return false;
    }
    if (typeid(now) == typeid(nn::QuantizedEmbedding)) {
        const auto& table = static_cast<const nn::QuantizedEmbedding&>(now);
        return product->holds(table.weight(), table.scales());
    }
    // of() makes heads only for the two types, and `now` is the module it was made from, so what
    // is not an embedding here is a QuantizedLinear.
    const auto& linear = static_cast<const nn::QuantizedLinear&>(now);
    return product->holds(linear.weight(), linear.scales());
}

void TokenAttention::begin(KVCache* cache, std::int64_t kvHeads, std::int64_t headDim, Dtype type,
                           const Array& queries, float scale, const Array& attended) {
    cache_ = cache;
    // Only the exact class counts as plain; a cache derived from it goes the way of the other
    // kinds, through finish().
    plain_ = cache != nullptr && typeid(*cache) == typeid(KVCacheSimple) ? static_cast<KVCacheSimple*>(cache) : nullptr;
    // Read before extend() below makes room for the token: this is the index its keys and values
    // are written at and the position the caller rotates them for.
    position_ = cache != nullptr ? cache->offset() : 0;
    scale_ = scale;
    const tensor::Shape shape{1, kvHeads, 1, headDim};
    if (plain_ != nullptr) {
        auto [allKeys, allValues] = plain_->extend(shape, shape, type);
        keys = {allKeys, position_};
        values = {allValues, position_};
        attention_.prepare(queries, allKeys, allValues, scale, {}, attended);
    } else {
        // These arrays hold the one token alone, so its rows are at position 0 whatever the
        // cache's offset is.
        keys = {Array::empty(shape, type), 0};
        values = {Array::empty(shape, type), 0};
    }
}

void TokenAttention::inRegion(tensor::ThreadPool& pool, bool attends, const std::function<void(Region&)>& body) {
    try {
        pool.parallelRegion([&](Region& region) {
            body(region);
            // Runs after the body on the same threads, since it reads the queries, keys and values
            // the body wrote.
            if (attends && plain_ != nullptr) {
                attention_(region);
            }
        });
    } catch (...) {
        // Without `attends` no layer was begun for this region, and plain_ may still be that of an
        // earlier one, whose cache must not be trimmed.
        if (attends && plain_ != nullptr) {
            plain_->trim(1); // the position the region did not fill
        }
        keys = {};
        values = {};
        throw;
    }
}

Array TokenAttention::finish(const Array& queries, const Array& attended, const tensor::fast::AttentionMask& mask,
                             Dtype type) {
    // For a plain cache the region has already filled `attended`, and the mask is not used.
    // Otherwise the cache takes the token's keys and values only here, so a region that threw has
    // left it unchanged.
    Array out = plain_ != nullptr
                    ? attended
                    : rowMajor(attentionWithCacheUpdate(queries, keys.array, values.array, cache_, scale_, mask), type);
    keys = {};
    values = {};
    return out;
}

std::optional<tensor::kernels::simd::UnaryOp> gateKernel(nn::ActivationFunction activation) {
    using tensor::kernels::simd::UnaryOp;
    if (activation == nn::geluApproximate) {
        return UnaryOp::geluApproximate;
    }
    if (activation == nn::silu) {
        return UnaryOp::silu;
    }
    return std::nullopt;
}

void applyGate(tensor::kernels::simd::UnaryOp activation, Dtype type, const float* gate, float* up, std::int64_t count) {
    using namespace tensor::kernels::simd;
    constexpr std::int64_t run = 256;
    // Sized for the widest step type; 16-bit types use half. A count of 600 is done in runs of
    // 256, 256 and 88.
    alignas(64) std::byte activated[run * sizeof(float)], values[run * sizeof(float)];
    for (std::int64_t at = 0; at < count; at += run) {
        const auto n = static_cast<std::size_t>(std::min(run, count - at));
        storeAs(gate + at, n, type, activated);
        unary(activation, type, activated, activated, n);
        // `up` is rounded to the type before the multiplication and the product again after it, so
        // both roundings of the layer-by-layer path are kept.
        storeAs(up + at, n, type, values);
        binary(BinaryOp::multiply, type, activated, false, values, false, activated, n);
        loadAs(activated, n, type, up + at);
    }
}

void applyStored(tensor::kernels::simd::UnaryOp op, Dtype type, float* values, std::int64_t count) {
    inStoredRuns(type, values, count,
                 [&](std::byte* stored, std::size_t n) { tensor::kernels::simd::unary(op, type, stored, stored, n); });
}

void roundInPlace(Dtype type, float* values, std::int64_t count) {
    // Storing float32 would be a plain copy, so it is skipped; for the 16-bit types the store and
    // load around the empty function do the rounding.
    if (type != Dtype::float32) {
        inStoredRuns(type, values, count, [](std::byte*, std::size_t) {});
    }
}

void weightedSum(Dtype type, float* rows, std::int64_t stride, const float* weights, std::int64_t k,
                 std::int64_t begin, std::int64_t end, float* out) {
    // Only [begin, end) is touched in `out` and in each row, so threads can share one sum by
    // ranges. Terms add up in float32 and are rounded once at the end: weights 0.75 and 0.25 on
    // values 2 and 4 give 1.5 + 1 = 2.5. With k = 0 the result is zero.
    std::fill(out + begin, out + end, 0.0f);
    for (std::int64_t j = 0; j < k; ++j) {
        float* row = rows + j * stride;
        roundInPlace(type, row + begin, end - begin);
        const float weight = weights[j];
        for (std::int64_t i = begin; i < end; ++i) {
            out[i] += row[i] * weight;
        }
    }
    roundInPlace(type, out + begin, end - begin);
}

QuantizedRow& reusedRow(std::vector<std::unique_ptr<QuantizedRow>>& rows, std::size_t i,
                        const tensor::quantized::KernelFormat& format, std::int64_t length, std::int64_t count) {
    if (rows.size() <= i) {
        rows.resize(i + 1);
    }
    // More rows than asked for are accepted, so a buffer made for 8 tokens serves the next single
    // one. Replacing an entry destroys the old row, so a reference taken earlier for the same
    // index no longer holds.
    if (!rows[i] || !(rows[i]->format() == format) || rows[i]->length() != length || rows[i]->rowCount() < count) {
        rows[i] = std::make_unique<QuantizedRow>(format, length, count);
    }
    return *rows[i];
}

std::int64_t StepThread::rowsPerChunk(std::int64_t rows) const {
    // One thread takes every chunk in turn: each would only add a call and restart the kernel's prefetching.
    if (region_.count() == 1) {
        return std::max(rowUnit, rows);
    }
    const auto perThread = static_cast<std::int64_t>(region_.count()) * 16;
    // With 8 threads, 4096 rows give 4096 / 128 = 32 a chunk, and 1000 rows give 7, rounded up to
    // 16. Under 128 rows the division gives 0, and the maximum keeps the chunk at one unit.
    return std::max(rowUnit, (rows / perThread + rowUnit - 1) / rowUnit * rowUnit);
}

void StepThread::normAndQuantize(const Norm& norm, const float* x, std::int64_t n, float* normed, QuantizedRow& row) {
    std::optional<float> scale; // from the first chunk this thread takes
    forEach(n, sharesOf(n, row.partUnit()), [&](std::int64_t begin, std::int64_t end) {
        // Each thread sums all of x itself instead of waiting for another's result; the fixed
        // order of sumOfSquares makes the scales equal. `normed` must not overlap x, or a thread
        // starting late would sum values already overwritten.
        if (!scale) {
            scale = 1.0f / std::sqrt(sumOfSquares(x, n) / static_cast<float>(n) + norm.eps);
        }
        const float* weight = norm.weight.values.data();
        for (std::int64_t i = begin; i < end; ++i) {
            normed[i] = round(x[i] * *scale * weight[i]);
        }
        // Quantised right after the chunk is normed; the chunk is in whole part units, so no two
        // threads write the same part of the row.
        quantize(normed, row, begin, end);
    });
}

void StepThread::loadAndQuantize(const Array& input, float* values, QuantizedRow& row) {
    const std::int64_t n = row.length();
    forEach(n, sharesOf(n, row.partUnit()), [&](std::int64_t begin, std::int64_t end) {
        const auto size = static_cast<std::int64_t>(input.itemsize());
        // The offset is taken from the raw data, so the input's values must lie one after another.
        loadAs(static_cast<const std::byte*>(input.rawData()) + begin * size, static_cast<std::size_t>(end - begin),
               input.dtype(), values + begin);
        quantize(values, row, begin, end);
    });
}

void StepThread::multiply(const QuantizedRowProduct& product, const QuantizedRow& row, std::int64_t first,
                          std::int64_t end, float* out) const {
    // With a single row the stride is never stepped over, so 0 will do.
    multiply(product, row, 1, first, end, out, 0);
}

void StepThread::multiply(const QuantizedRowProduct& product, const QuantizedRow& rows, std::int64_t count,
                          std::int64_t first, std::int64_t end, float* out, std::int64_t outStride) const {
    // The flag is complete only once the quantising phase has ended, so products belong in a later
    // phase. Filling with NaN leaves no stale values in the output range.
    if (nonFinite_.load()) {
        for (std::int64_t r = 0; r < count; ++r) {
            std::fill(out + r * outStride + first, out + r * outStride + end, std::numeric_limits<float>::quiet_NaN());
        }
    } else {
        // The product is given the address of row `first`, while callers pass the start of the
        // whole output.
        product.multiply(rows, 0, count, first, end, out + first, outStride);
    }
}

void StepThread::rotate(const nn::RoPE& rope, const float* cosines, const float* sines, float* values) const {
    const int dims = rope.dimensions();
    const int half = dims / 2;
    // A magnitude of 1 would change nothing, so the extra pass and its rounding are skipped.
    if (rope.magnitude() != 1) {
        for (int i = 0; i < dims; ++i) {
            values[i] = round(values[i] * rope.magnitude());
        }
    }
    // With 8 dimensions the traditional layout pairs 0 with 1, 2 with 3 and so on; the other pairs
    // 0 with 4, 1 with 5. Values past `dims` are left as they are.
    const int stride = rope.traditional() ? 2 : 1;
    const int partner = rope.traditional() ? 1 : half;
    for (int i = 0; i < half; ++i) {
        float& a = values[i * stride];
        float& c = values[i * stride + partner];
        // `a` and `c` refer to the stored values, so both results are computed before either is
        // written. With cosine 0 and sine 1, the pair (1, 0) becomes (0, 1).
        const float first = a * cosines[i] - c * sines[i];
        const float second = a * sines[i] + c * cosines[i];
        a = round(first);
        c = round(second);
    }
}

} // namespace lm::token_step
