#include "Libraries/LM/Models/TokenStepParts.hpp"

#include "Libraries/NN/QuantizedEmbedding.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <cmath>
#include <limits>
#include <typeinfo>

namespace lm::token_step {

Array rowMajor(const Array& array, Dtype type) {
    return tensor::contiguous(array.dtype() == type ? array : tensor::astype(array, type));
}

void HeadRows::store(std::int64_t head, const float* values) {
    const std::int64_t at = head * array.strides()[1] + position * array.strides()[2];
    storeAs(values, static_cast<std::size_t>(array.dim(3)), array.dtype(),
            static_cast<std::byte*>(array.mutableRawData()) + at * static_cast<std::int64_t>(array.itemsize()));
}

Vector Vector::of(const Array& array) {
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
    auto product = QuantizedRowProduct::make(quantized->weight(), quantized->scales(), quantized->biases(),
                                             quantized->groupSize(), quantized->bits(), quantized->mode());
    if (!product) {
        return std::nullopt;
    }
    return Projection{quantized, std::move(product), quantized->bias() ? Vector::of(*quantized->bias()) : Vector{}};
}

bool Projection::current(const std::shared_ptr<nn::Linear>& linear) const {
    return linear.get() == layer && product->holds(layer->weight(), layer->scales()) &&
           (layer->bias() ? bias.current(*layer->bias()) : bias.values.empty());
}

Norm Norm::of(const std::shared_ptr<nn::RMSNorm>& norm) {
    return norm ? Norm{norm.get(), Vector::of(norm->weight()), norm->eps()} : Norm{};
}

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
    if (!head.product || head.product->inputs() != inputs) {
        return std::nullopt;
    }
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
    const auto& linear = static_cast<const nn::QuantizedLinear&>(now);
    return product->holds(linear.weight(), linear.scales());
}

void TokenAttention::begin(KVCache* cache, std::int64_t kvHeads, std::int64_t headDim, Dtype type,
                           const Array& queries, float scale, const Array& attended) {
    cache_ = cache;
    plain_ = cache != nullptr && typeid(*cache) == typeid(KVCacheSimple) ? static_cast<KVCacheSimple*>(cache) : nullptr;
    position_ = cache != nullptr ? cache->offset() : 0;
    scale_ = scale;
    const tensor::Shape shape{1, kvHeads, 1, headDim};
    if (plain_ != nullptr) {
        auto [allKeys, allValues] = plain_->extend(shape, shape, type);
        keys = {allKeys, position_};
        values = {allValues, position_};
        attention_.prepare(queries, allKeys, allValues, scale, {}, attended);
    } else {
        keys = {Array::empty(shape, type), 0};
        values = {Array::empty(shape, type), 0};
    }
}

void TokenAttention::inRegion(tensor::ThreadPool& pool, bool attends, const std::function<void(Region&)>& body) {
    try {
        pool.parallelRegion([&](Region& region) {
            body(region);
            if (attends && plain_ != nullptr) {
                attention_(region);
            }
        });
    } catch (...) {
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
    alignas(64) std::byte activated[run * sizeof(float)], values[run * sizeof(float)];
    for (std::int64_t at = 0; at < count; at += run) {
        const auto n = static_cast<std::size_t>(std::min(run, count - at));
        storeAs(gate + at, n, type, activated);
        unary(activation, type, activated, activated, n);
        storeAs(up + at, n, type, values);
        binary(BinaryOp::multiply, type, activated, false, values, false, activated, n);
        loadAs(activated, n, type, up + at);
    }
}

void roundInPlace(Dtype type, float* values, std::int64_t count) {
    if (type != Dtype::float32) {
        inStoredRuns(type, values, count, [](std::byte*, std::size_t) {});
    }
}

void weightedSum(Dtype type, float* rows, std::int64_t stride, const float* weights, std::int64_t k,
                 std::int64_t begin, std::int64_t end, float* out) {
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
                        const tensor::quantized::KernelFormat& format, std::int64_t length) {
    if (rows.size() <= i) {
        rows.resize(i + 1);
    }
    if (!rows[i] || !(rows[i]->format() == format) || rows[i]->length() != length) {
        rows[i] = std::make_unique<QuantizedRow>(format, length);
    }
    return *rows[i];
}

std::int64_t StepThread::rowsPerChunk(std::int64_t rows) const {
    // One thread takes every chunk in turn: each would only add a call and restart the kernel's prefetching.
    if (region_.count() == 1) {
        return std::max(rowUnit, rows);
    }
    const auto perThread = static_cast<std::int64_t>(region_.count()) * 16;
    return std::max(rowUnit, (rows / perThread + rowUnit - 1) / rowUnit * rowUnit);
}

void StepThread::normAndQuantize(const Norm& norm, const float* x, std::int64_t n, float* normed, QuantizedRow& row) {
    std::optional<float> scale; // from the first chunk this thread takes
    forEach(n, sharesOf(n, row.partUnit()), [&](std::int64_t begin, std::int64_t end) {
        if (!scale) {
            scale = 1.0f / std::sqrt(sumOfSquares(x, n) / static_cast<float>(n) + norm.eps);
        }
        const float* weight = norm.weight.values.data();
        for (std::int64_t i = begin; i < end; ++i) {
            normed[i] = round(x[i] * *scale * weight[i]);
        }
        quantize(normed, row, begin, end);
    });
}

void StepThread::loadAndQuantize(const Array& input, float* values, QuantizedRow& row) {
    const std::int64_t n = row.length();
    forEach(n, sharesOf(n, row.partUnit()), [&](std::int64_t begin, std::int64_t end) {
        const auto size = static_cast<std::int64_t>(input.itemsize());
        loadAs(static_cast<const std::byte*>(input.rawData()) + begin * size, static_cast<std::size_t>(end - begin),
               input.dtype(), values + begin);
        quantize(values, row, begin, end);
    });
}

void StepThread::multiply(const QuantizedRowProduct& product, const QuantizedRow& row, std::int64_t first,
                          std::int64_t end, float* out) const {
    if (nonFinite_.load()) {
        std::fill(out + first, out + end, std::numeric_limits<float>::quiet_NaN());
    } else {
        product.multiply(row, first, end, out + first);
    }
}

void StepThread::rotate(const nn::RoPE& rope, const float* cosines, const float* sines, float* values) const {
    const int dims = rope.dimensions();
    const int half = dims / 2;
    if (rope.magnitude() != 1) {
        for (int i = 0; i < dims; ++i) {
            values[i] = round(values[i] * rope.magnitude());
        }
    }
    const int stride = rope.traditional() ? 2 : 1;
    const int partner = rope.traditional() ? 1 : half;
    for (int i = 0; i < half; ++i) {
        float& a = values[i * stride];
        float& c = values[i * stride + partner];
        const float first = a * cosines[i] - c * sines[i];
        const float second = a * sines[i] + c * cosines[i];
        a = round(first);
        c = round(second);
    }
}

} // namespace lm::token_step
