#include "Libraries/LM/Models/ExpertsStep.hpp"

#include "Libraries/LM/Models/StepValues.hpp"
#include "Libraries/NN/QuantizedLinear.hpp"
#include "Libraries/Tensor/ThreadPool.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <typeinfo>

namespace lm {

using tensor::Array;
using tensor::QuantizedRow;
using tensor::QuantizedRowProduct;

std::optional<QuantizedRowProduct> expertRowProduct(const nn::SwitchLinear& module, std::int64_t expert) {
    const auto* layer = dynamic_cast<const nn::QuantizedSwitchLinear*>(&module);
    // A subclass may change the call.
    if (layer == nullptr || typeid(module) != typeid(nn::QuantizedSwitchLinear) || layer->bias() || expert < 0 ||
        expert >= layer->numExperts()) {
        return std::nullopt;
    }
    const auto one = [&](const Array& a) { return tensor::squeeze(tensor::sliceAxis(a, 0, expert, expert + 1), {0}); };
    const std::optional<Array> biases = layer->biases() ? std::optional<Array>(one(*layer->biases())) : std::nullopt;
    return QuantizedRowProduct::make(one(layer->weight()), one(layer->scales()), biases, layer->groupSize(),
                                     layer->bits(), layer->mode());
}

std::optional<QuantizedRowProduct> linearRowProduct(const nn::Linear& module) {
    const auto* layer = dynamic_cast<const nn::QuantizedLinear*>(&module);
    if (layer == nullptr || typeid(module) != typeid(nn::QuantizedLinear) || layer->bias()) {
        return std::nullopt;
    }
    return QuantizedRowProduct::make(layer->weight(), layer->scales(), layer->biases(), layer->groupSize(),
                                     layer->bits(), layer->mode());
}

std::optional<Array> chosenExpertsStep(const Array& x, const ChosenExperts& experts) {
    const tensor::Dtype type = x.dtype();
    const std::int64_t width = x.dim(-1), rows = x.size() / std::max<std::int64_t>(width, 1), k = experts.chosen;
    const std::int64_t perRow = k + (experts.shared ? 1 : 0);
    const std::vector<ExpertProducts>& products = experts.products;
    const auto count = static_cast<std::int64_t>(products.size());
    if (!isStepType(type) || rows == 0 || count != rows * perRow ||
        experts.weights.size() != static_cast<std::size_t>(rows * k)) {
        return std::nullopt;
    }
    for (const ExpertProducts& p : products) {
        if (p.up.inputs() != width || p.down.inputs() != p.up.outputs() || p.down.outputs() != width ||
            (p.gate && (p.gate->inputs() != width || p.gate->outputs() != p.up.outputs()))) {
            return std::nullopt;
        }
    }
    std::vector<float> input(static_cast<std::size_t>(x.size()));
    loadAs(tensor::contiguous(x).rawData(), input.size(), type, input.data());
    if (!std::all_of(input.begin(), input.end(), [](float v) { return std::isfinite(v); })) {
        return std::nullopt;
    }
    // A row's input is quantised once for every product of its format: the chosen experts share one.
    std::deque<QuantizedRow> inputRows, hiddenRows;
    std::vector<std::int64_t> inputRowOwner; // the row of x each input row holds
    const auto inputFor = [&](const QuantizedRowProduct& product, std::int64_t row) {
        std::size_t i = 0;
        while (i < inputRows.size() && (inputRowOwner[i] != row || inputRows[i].format() != product.format())) {
            ++i;
        }
        if (i == inputRows.size()) {
            inputRows.emplace_back(product.format(), width);
            inputRowOwner.push_back(row);
        }
        return i;
    };
    std::vector<std::size_t> upInput(static_cast<std::size_t>(count)), gateInput(static_cast<std::size_t>(count));
    std::vector<std::vector<float>> hidden, gates;
    for (std::int64_t p = 0; p < count; ++p) {
        const ExpertProducts& product = products[static_cast<std::size_t>(p)];
        upInput[static_cast<std::size_t>(p)] = inputFor(product.up, p / perRow);
        if (product.gate) {
            gateInput[static_cast<std::size_t>(p)] = inputFor(*product.gate, p / perRow);
        }
        hiddenRows.emplace_back(product.down.format(), product.down.inputs());
        hidden.emplace_back(static_cast<std::size_t>(product.up.outputs()));
        gates.emplace_back(product.gate ? static_cast<std::size_t>(product.up.outputs()) : 0);
    }
    // Chunks of whole passes of the int8 kernel, about eight a thread and product.
    tensor::ThreadPool& pool = tensor::ThreadPool::shared();
    const auto chunkRows = [&](std::int64_t n) {
        const auto perThread = static_cast<std::int64_t>(pool.threadCount()) * 8;
        return std::max<std::int64_t>(16, (n / perThread + 15) / 16 * 16);
    };
    struct Chunk {
        std::int64_t product, begin, end;
    };
    std::vector<Chunk> upChunks;
    for (std::int64_t p = 0; p < count; ++p) {
        const std::int64_t n = products[static_cast<std::size_t>(p)].up.outputs(), step = chunkRows(n);
        for (std::int64_t begin = 0; begin < n; begin += step) {
            upChunks.push_back({p, begin, std::min(n, begin + step)});
        }
    }
    std::vector<float> downOut(static_cast<std::size_t>(count * width));
    Array out = Array::empty(x.shape(), type);
    std::atomic<bool> nonFinite = false;
    pool.parallelRegion([&](tensor::ThreadPool::Region& region) {
        region.forEach(inputRows.size(), 1, [&](std::size_t i, std::size_t) {
            inputRows[i].quantizePart(input.data() + inputRowOwner[i] * width, 0, width);
        });
        region.forEach(upChunks.size(), 1, [&](std::size_t c, std::size_t) {
            const Chunk& chunk = upChunks[c];
            const auto p = static_cast<std::size_t>(chunk.product);
            const ExpertProducts& product = products[p];
            float* values = hidden[p].data();
            product.up.multiply(inputRows[upInput[p]], chunk.begin, chunk.end, values + chunk.begin);
            if (product.gate) {
                float* gate = gates[p].data();
                product.gate->multiply(inputRows[gateInput[p]], chunk.begin, chunk.end, gate + chunk.begin);
                for (std::int64_t i = chunk.begin; i < chunk.end; ++i) {
                    values[i] = experts.hidden(type, gate[i], values[i]);
                }
            } else {
                for (std::int64_t i = chunk.begin; i < chunk.end; ++i) {
                    values[i] = experts.hidden(type, 0.0f, values[i]);
                }
            }
        });
        region.forEach(static_cast<std::size_t>(count), 1, [&](std::size_t p, std::size_t) {
            if (!hiddenRows[p].quantizePart(hidden[p].data(), 0, hiddenRows[p].length())) {
                nonFinite.store(true);
            }
        });
        region.forEach(static_cast<std::size_t>(width), static_cast<std::size_t>(chunkRows(width)),
                       [&](std::size_t first, std::size_t last) {
            const auto begin = static_cast<std::int64_t>(first), end = static_cast<std::int64_t>(last);
            if (nonFinite.load()) {
                return;
            }
            for (std::int64_t p = 0; p < count; ++p) {
                products[static_cast<std::size_t>(p)].down.multiply(hiddenRows[static_cast<std::size_t>(p)], begin,
                                                                    end, downOut.data() + p * width + begin);
            }
            std::vector<float> sums(static_cast<std::size_t>(end - begin));
            for (std::int64_t r = 0; r < rows; ++r) {
                for (std::int64_t i = begin; i < end; ++i) {
                    float sum = 0;
                    for (std::int64_t j = 0; j < k; ++j) {
                        const std::int64_t p = r * perRow + j;
                        sum += roundTo(type, downOut[static_cast<std::size_t>(p * width + i)]) *
                               experts.weights[static_cast<std::size_t>(r * k + j)];
                    }
                    float value = roundTo(type, sum);
                    if (experts.shared) {
                        const std::int64_t p = r * perRow + k;
                        value = roundTo(type, value + roundTo(type, downOut[static_cast<std::size_t>(p * width + i)]));
                    }
                    sums[static_cast<std::size_t>(i - begin)] = value;
                }
                storeAs(sums.data(), sums.size(), type,
                        static_cast<std::byte*>(out.mutableRawData()) + (r * width + begin) * static_cast<std::int64_t>(out.itemsize()));
            }
        });
    });
    if (nonFinite.load()) {
        return std::nullopt;
    }
    return out;
}

} // namespace lm
