#include "Libraries/LM/Models/ExpertsStep.hpp"

#include "Libraries/LM/Models/StepValues.hpp"
#include "Libraries/LM/Models/TokenStepParts.hpp"
#include "Libraries/NN/QuantizedLinear.hpp"
#include "Libraries/Tensor/ThreadPool.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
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

std::vector<const void*> ExpertRowProducts::arraysOf(const nn::SwitchLinear* gate, const nn::SwitchLinear& up,
                                                     const nn::SwitchLinear& down) {
    std::vector<const void*> arrays;
    for (const nn::SwitchLinear* linear : {gate, &up, &down}) {
        const auto* packed = dynamic_cast<const nn::QuantizedSwitchLinear*>(linear);
        arrays.push_back(linear);
        arrays.push_back(packed ? packed->weight().rawData() : nullptr);
        arrays.push_back(packed ? packed->scales().rawData() : nullptr);
    }
    return arrays;
}

std::optional<ExpertRowProducts> ExpertRowProducts::of(const nn::SwitchLinear* gate, const nn::SwitchLinear& up,
                                                       const nn::SwitchLinear& down) {
    const auto* tables = dynamic_cast<const nn::QuantizedSwitchLinear*>(&up);
    if (tables == nullptr) {
        return std::nullopt;
    }
    ExpertRowProducts made;
    made.tableType_ = tables->scales().dtype();
    for (const nn::SwitchLinear* linear : {gate, &up, &down}) {
        const auto* packed = dynamic_cast<const nn::QuantizedSwitchLinear*>(linear);
        if (linear != nullptr && (packed == nullptr || packed->scales().dtype() != made.tableType_)) {
            return std::nullopt;
        }
    }
    for (std::int64_t e = 0; e < up.numExperts(); ++e) {
        std::optional<QuantizedRowProduct> gateProduct;
        if (gate != nullptr && !(gateProduct = expertRowProduct(*gate, e))) {
            return std::nullopt;
        }
        auto upProduct = expertRowProduct(up, e), downProduct = expertRowProduct(down, e);
        if (!upProduct || !downProduct || downProduct->inputs() != upProduct->outputs() ||
            (gateProduct && (gateProduct->outputs() != upProduct->outputs() ||
                             gateProduct->inputs() != upProduct->inputs()))) {
            return std::nullopt;
        }
        made.products_.push_back({std::move(gateProduct), std::move(*upProduct), std::move(*downProduct)});
    }
    if (made.products_.empty()) {
        return std::nullopt;
    }
    made.arrays_ = arraysOf(gate, up, down);
    return made;
}

bool ExpertRowProducts::current(const nn::SwitchLinear* gate, const nn::SwitchLinear& up,
                                const nn::SwitchLinear& down) const {
    return arrays_ == arraysOf(gate, up, down);
}

namespace {

// Rows begin .. end - 1 of the products of one expert: expert indexes the runs of downOrder.
struct Chunk {
    std::int64_t expert, begin, end;
};

// What each thread of a step quantises for itself: every row of x in each input format before its first chunk
// of the up and gate products, and, for a step of few products, their hidden rows (each expert's side by side)
// before its first chunk of the down products, so that no phase waits on a few threads' quantising. The rows are
// the same on every thread. `products`: one chunk's outputs of an expert's rows.
struct ThreadRows {
    std::vector<std::unique_ptr<QuantizedRow>> input, hidden;
    std::vector<float> products;
};

// Products up to which every thread quantises all hidden rows itself: a batch's many rows are quantised in a
// phase of their own, split over the threads.
constexpr std::int64_t ownHiddenRows = 16;

}  // namespace

// What a step works in, kept from call to call, so that a decode allocates on its first token only.
struct ChosenExpertsPhases::Workspace {
    const ChosenExperts* experts = nullptr;  // null where begin failed
    tensor::Dtype type = tensor::Dtype::float32;
    std::int64_t rows = 0, width = 0, perRow = 0, downRows = 0;
    bool ownHidden = false;
    std::vector<float> downOut, summed;
    // Per distinct expert, the hidden rows of its products side by side, in the order of downOrder.
    std::vector<std::unique_ptr<QuantizedRow>> hiddenRows;
    std::vector<tensor::quantized::KernelFormat> inputFormats;  // those the up and gate products take
    std::vector<std::size_t> upInput, gateInput;                // per product, its format among inputFormats
    std::vector<std::vector<float>> hidden;
    std::vector<Chunk> upChunks;
    // The products of one expert side by side, in the order the phases take them, and where each expert's run
    // of them starts (with the end last).
    std::vector<std::int64_t> downOrder;
    std::vector<std::size_t> expertStarts;

    std::int64_t distinctExperts() const { return static_cast<std::int64_t>(expertStarts.size()) - 1; }
    const ExpertProducts& expertOf(std::size_t e) const {
        return *experts->products[static_cast<std::size_t>(downOrder[expertStarts[e]])];
    }
    std::int64_t productsOf(std::size_t e) const {
        return static_cast<std::int64_t>(expertStarts[e + 1] - expertStarts[e]);
    }
    // Expert e's hidden rows among `held`, one a product, of its down projection's format and width.
    QuantizedRow& hiddenRowsIn(std::vector<std::unique_ptr<QuantizedRow>>& held, std::size_t e) const {
        const ExpertProducts& expert = expertOf(e);
        return token_step::reusedRow(held, e, expert.down.format(), expert.down.inputs(),
                                     std::max(rows, productsOf(e)));
    }
};

ChosenExpertsPhases::ChosenExpertsPhases() : w_(std::make_unique<Workspace>()) {}

ChosenExpertsPhases::~ChosenExpertsPhases() = default;

bool ChosenExpertsPhases::begin(tensor::Dtype type, std::int64_t rows, std::int64_t width,
                                const ChosenExperts& experts) {
    Workspace& w = *w_;
    w.experts = nullptr;
    const std::int64_t k = experts.chosen;
    const std::int64_t perRow = k + (experts.shared ? 1 : 0);
    const std::vector<const ExpertProducts*>& products = experts.products;
    const auto count = static_cast<std::int64_t>(products.size());
    if (!isStepType(type) || rows == 0 || count != rows * perRow ||
        experts.weights.size() != static_cast<std::size_t>(rows * k)) {
        return false;
    }
    for (const ExpertProducts* product : products) {
        const ExpertProducts& p = *product;
        if (p.up.inputs() != width || p.down.inputs() != p.up.outputs() || p.down.outputs() != width ||
            (p.gate && (p.gate->inputs() != width || p.gate->outputs() != p.up.outputs()))) {
            return false;
        }
    }
    w.type = type;
    w.rows = rows;
    w.width = width;
    w.perRow = perRow;
    // Every row of x is quantised once for every format of the products that read it: the chosen experts share
    // one.
    w.inputFormats.clear();
    const auto inputFor = [&](const QuantizedRowProduct& product) {
        std::size_t i = 0;
        while (i < w.inputFormats.size() && !(w.inputFormats[i] == product.format())) {
            ++i;
        }
        if (i == w.inputFormats.size()) {
            w.inputFormats.push_back(product.format());
        }
        return i;
    };
    w.upInput.resize(static_cast<std::size_t>(count));
    w.gateInput.resize(static_cast<std::size_t>(count));
    w.hidden.resize(static_cast<std::size_t>(count));
    for (std::int64_t p = 0; p < count; ++p) {
        const auto at = static_cast<std::size_t>(p);
        const ExpertProducts& product = *products[at];
        w.upInput[at] = inputFor(product.up);
        if (product.gate) {
            w.gateInput[at] = inputFor(*product.gate);
        }
        w.hidden[at].resize(static_cast<std::size_t>(product.up.outputs()));
    }
    // Chunks of whole passes of the int8 kernel, about one a thread and product: eight, each a microsecond or two
    // of reading, spent much of it in starting each call and read a batch's experts at two thirds of the pace; two
    // read them 3-4 % more slowly than one, and a single row's alike.
    const auto chunkRows = [&](std::int64_t n) {
        const auto perThread = static_cast<std::int64_t>(tensor::ThreadPool::shared().threadCount());
        return std::max<std::int64_t>(16, (n / perThread + 15) / 16 * 16);
    };
    // Rows routed to one expert read its weights once for all of them.
    w.downOrder.clear();
    w.expertStarts.clear();
    for (std::int64_t p = 0; p < count; ++p) {
        const ExpertProducts* product = products[static_cast<std::size_t>(p)];
        if (std::find(products.begin(), products.begin() + p, product) == products.begin() + p) {
            w.expertStarts.push_back(w.downOrder.size());
            for (std::int64_t q = p; q < count; ++q) {
                if (products[static_cast<std::size_t>(q)] == product) {
                    w.downOrder.push_back(q);
                }
            }
        }
    }
    w.expertStarts.push_back(w.downOrder.size());
    w.experts = &experts;
    w.ownHidden = count <= ownHiddenRows;
    w.upChunks.clear();
    for (std::int64_t e = 0; e < w.distinctExperts(); ++e) {
        const std::int64_t n = w.expertOf(static_cast<std::size_t>(e)).up.outputs(), step = chunkRows(n);
        for (std::int64_t begin = 0; begin < n; begin += step) {
            w.upChunks.push_back({e, begin, std::min(n, begin + step)});
        }
        if (!w.ownHidden) {
            w.hiddenRowsIn(w.hiddenRows, static_cast<std::size_t>(e));
        }
    }
    w.downRows = chunkRows(width);
    w.downOut.resize(static_cast<std::size_t>(count * width));
    w.summed.resize(static_cast<std::size_t>(rows * width));
    return true;
}

void ChosenExpertsPhases::phases(tensor::ThreadPool::Region& region, const float* input, std::byte* out,
                                 std::atomic<bool>& nonFinite) {
    Workspace& w = *w_;
    if (w.experts == nullptr) {
        return;
    }
    const ChosenExperts& experts = *w.experts;
    const tensor::Dtype type = w.type;
    const std::int64_t rows = w.rows, width = w.width, perRow = w.perRow, k = experts.chosen;
    const std::int64_t distinctExperts = w.distinctExperts();
    thread_local ThreadRows own;
    bool inputReady = false, hiddenReady = false;
    region.forEach(w.upChunks.size(), 1, [&](std::size_t c, std::size_t) {
        if (!inputReady) {
            for (std::size_t f = 0; f < w.inputFormats.size(); ++f) {
                QuantizedRow& held = token_step::reusedRow(own.input, f, w.inputFormats[f], width, rows);
                for (std::int64_t r = 0; r < rows; ++r) {
                    if (!held.quantizePart(input + r * width, 0, width, r)) {
                        nonFinite.store(true);
                    }
                }
            }
            inputReady = true;
        }
        const Chunk& chunk = w.upChunks[c];
        const auto expert = static_cast<std::size_t>(chunk.expert);
        const ExpertProducts& product = w.expertOf(expert);
        const auto first = static_cast<std::size_t>(w.downOrder[w.expertStarts[expert]]);
        const std::int64_t n = chunk.end - chunk.begin;
        // The expert's products a run of consecutive rows of x at a time, each run in one call.
        for (std::size_t i = w.expertStarts[expert]; i < w.expertStarts[expert + 1];) {
            std::size_t next = i + 1;
            while (next < w.expertStarts[expert + 1] &&
                   w.downOrder[next] / perRow == w.downOrder[next - 1] / perRow + 1) {
                ++next;
            }
            const std::int64_t firstRow = w.downOrder[i] / perRow, run = static_cast<std::int64_t>(next - i);
            own.products.resize(static_cast<std::size_t>((product.gate ? 2 : 1) * run * n));
            float* gates = own.products.data() + run * n;
            product.up.multiply(*own.input[w.upInput[first]], firstRow, run, chunk.begin, chunk.end,
                                own.products.data(), n);
            if (product.gate) {
                product.gate->multiply(*own.input[w.gateInput[first]], firstRow, run, chunk.begin, chunk.end, gates, n);
            }
            for (std::int64_t t = 0; t < run; ++t) {
                float* values = w.hidden[static_cast<std::size_t>(w.downOrder[i + static_cast<std::size_t>(t)])].data();
                std::copy_n(own.products.data() + t * n, n, values + chunk.begin);
                experts.hidden(type, product.gate ? gates + t * n : nullptr, values + chunk.begin, n);
            }
            i = next;
        }
    });
    // Expert e's hidden rows into `held`, in the order of its products.
    const auto quantizeHidden = [&](std::size_t e, QuantizedRow& held) {
        for (std::size_t i = w.expertStarts[e]; i < w.expertStarts[e + 1]; ++i) {
            const auto p = static_cast<std::size_t>(w.downOrder[i]);
            if (!held.quantizePart(w.hidden[p].data(), 0, held.length(),
                                   static_cast<std::int64_t>(i - w.expertStarts[e]))) {
                nonFinite.store(true);
            }
        }
    };
    if (!w.ownHidden) {
        region.forEach(static_cast<std::size_t>(distinctExperts), 1,
                       [&](std::size_t e, std::size_t) { quantizeHidden(e, *w.hiddenRows[e]); });
    }
    // The down products an expert at a time, so that a thread's share streams through one or two experts'
    // rows: chunks of every expert for one range of outputs kept many short streams in flight and read the
    // weights more slowly. Their weighted sums follow, once every product is in.
    const std::int64_t downRows = w.downRows, ranges = (width + downRows - 1) / downRows;
    float* const downOut = w.downOut.data();
    region.forEach(static_cast<std::size_t>(distinctExperts * ranges), 1, [&](std::size_t c, std::size_t) {
        if (w.ownHidden && !hiddenReady) {
            for (std::size_t e = 0; e < static_cast<std::size_t>(distinctExperts); ++e) {
                quantizeHidden(e, w.hiddenRowsIn(own.hidden, e));
            }
            hiddenReady = true;
        }
        if (nonFinite.load()) {
            return;
        }
        const std::size_t expert = c / static_cast<std::size_t>(ranges);
        const std::int64_t begin = static_cast<std::int64_t>(c) % ranges * downRows;
        const std::int64_t end = std::min(width, begin + downRows), n = end - begin, run = w.productsOf(expert);
        own.products.resize(static_cast<std::size_t>(run * n));
        w.expertOf(expert).down.multiply(w.ownHidden ? *own.hidden[expert] : *w.hiddenRows[expert], 0, run, begin, end,
                                         own.products.data(), n);
        for (std::int64_t t = 0; t < run; ++t) {
            const std::int64_t p = w.downOrder[w.expertStarts[expert] + static_cast<std::size_t>(t)];
            std::copy_n(own.products.data() + t * n, n, downOut + p * width + begin);
        }
    });
    float* const summed = w.summed.data();
    const auto item = static_cast<std::int64_t>(tensor::sizeOf(type));
    region.forEach(
        static_cast<std::size_t>(width), static_cast<std::size_t>(downRows), [&](std::size_t first, std::size_t last) {
            const auto begin = static_cast<std::int64_t>(first), end = static_cast<std::int64_t>(last);
            if (nonFinite.load()) {
                return;
            }
            for (std::int64_t r = 0; r < rows; ++r) {
                float* sums = summed + r * width;
                token_step::weightedSum(type, downOut + r * perRow * width, width, experts.weights.data() + r * k, k,
                                        begin, end, sums);
                if (experts.shared) {
                    float* shared = downOut + (r * perRow + k) * width;
                    token_step::roundInPlace(type, shared + begin, end - begin);
                    for (std::int64_t i = begin; i < end; ++i) {
                        sums[i] += shared[i];
                    }
                    token_step::roundInPlace(type, sums + begin, end - begin);
                }
                storeAs(sums + begin, static_cast<std::size_t>(end - begin), type, out + (r * width + begin) * item);
            }
        });
}

std::optional<Array> chosenExpertsStep(const Array& x, const ChosenExperts& experts) {
    const tensor::Dtype type = x.dtype();
    const std::int64_t width = x.dim(-1), rows = x.size() / std::max<std::int64_t>(width, 1);
    thread_local ChosenExpertsPhases step;
    thread_local std::vector<float> input;
    if (!step.begin(type, rows, width, experts)) {
        return std::nullopt;
    }
    input.resize(static_cast<std::size_t>(x.size()));
    loadAs(tensor::contiguous(x).rawData(), input.size(), type, input.data());
    if (!std::all_of(input.begin(), input.end(), [](float v) { return std::isfinite(v); })) {
        return std::nullopt;
    }
    Array out = Array::empty(x.shape(), type);
    std::atomic<bool> nonFinite = false;
    // References of their own, so that the region's threads, which name them, use the caller's.
    ChosenExpertsPhases& callers = step;
    const float* values = input.data();
    tensor::ThreadPool::shared().parallelRegion([&](tensor::ThreadPool::Region& region) {
        callers.phases(region, values, static_cast<std::byte*>(out.mutableRawData()), nonFinite);
    });
    if (nonFinite.load()) {
        return std::nullopt;
    }
    return out;
}

} // namespace lm
