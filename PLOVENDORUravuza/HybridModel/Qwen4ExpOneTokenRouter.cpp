#include "PLOVENDORUravuza/HybridModel/Qwen4ExpOneTokenRouter.hpp"

#include "Libraries/LM/Models/ExpertsStep.hpp"
#include "Libraries/LM/Models/StepValues.hpp"
#include "Libraries/LM/Models/TokenStepParts.hpp"
#include "Libraries/NN/Module.hpp"
#include "Libraries/NN/QuantizedLinear.hpp"
#include "Libraries/Tensor/ThreadPool.hpp"
#include "Libraries/Tensor/kernels/Simd.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/quantized/Quantized.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <typeinfo>

namespace ploven {

namespace {

namespace simd = tensor::kernels::simd;
using tensor::Dtype;

// The type a layer's op gives its product of an input of `input`.
Dtype routerProductType(const nn::Linear& layer, Dtype input) {
    if (const auto* packed = dynamic_cast<const nn::QuantizedLinear*>(&layer)) {
        const Dtype type = tensor::promoteTypes(input, packed->scales().dtype());
        return packed->biases() ? tensor::promoteTypes(type, packed->biases()->dtype()) : type;
    }
    return tensor::promoteTypes(input, layer.weight().dtype());
}

std::int64_t routerOutputs(const nn::Linear& layer) { return layer.weight().dim(0); }

// values[0, n), held as `type`, become their softmax as tensor::softmax computes one contiguous run of them: the
// maximum, the differences, their exponentials, their sum and the quotients, each on the vector kernels and
// stored as `type`. `stored`: scratch of n values of `type`.
void routerStoredSoftmax(Dtype type, float* values, std::int64_t n, std::byte* stored) {
    if (n == 1) {
        // The op takes a single value on its scalar path: exp(0) / exp(0).
        values[0] = 1;
        return;
    }
    const auto count = static_cast<std::size_t>(n);
    alignas(4) std::byte scalar[sizeof(float)];
    lm::storeAs(values, count, type, stored);
    const float peak = simd::reduce(simd::ReduceOp::max, type, stored, count);
    lm::storeAs(&peak, 1, type, scalar);
    simd::binary(simd::BinaryOp::subtract, type, stored, false, scalar, true, stored, count);
    simd::unary(simd::UnaryOp::exp, type, stored, stored, count);
    const float total = simd::reduce(simd::ReduceOp::sum, type, stored, count);
    lm::storeAs(&total, 1, type, scalar);
    simd::binary(simd::BinaryOp::divide, type, stored, false, scalar, true, stored, count);
    lm::loadAs(stored, count, type, values);
}

// tensor::softmax(values of `type`, precise): a precise one of a 16-bit type runs in float32 and is rounded after.
void routerSoftmax(Dtype type, bool precise, float* values, std::int64_t n, std::byte* stored) {
    const bool widen = precise && tensor::sizeOf(type) < 4;
    routerStoredSoftmax(widen ? Dtype::float32 : type, values, n, stored);
    if (widen) {
        lm::token_step::roundInPlace(type, values, n);
    }
}

// The positions of the k largest of values[0, n) (all finite) in order[n - k, n), in the order argpartition
// leaves them: the same selection over the same comparisons.
void routerTopOrder(const float* values, std::int64_t n, std::int64_t k, std::uint32_t* order) {
    std::iota(order, order + n, 0u);
    std::nth_element(order, order + (n - k), order + n,
                     [&](std::uint32_t i, std::uint32_t j) { return values[i] < values[j]; });
}

// tensor::sigmoid of a single value: the op's scalar path, in float.
float routerScalarSigmoid(float x) {
    if (x >= 0.0f) {
        return 1.0f / (1.0f + std::exp(-x));
    }
    const float e = std::exp(x);
    return e / (1.0f + e);
}

bool allFinite(const float* values, std::size_t n) {
    return std::all_of(values, values + n, [](float v) { return std::isfinite(v); });
}

}  // namespace

struct Qwen4ExpOneTokenRouter::Workspace {
    std::vector<float> input, logits, sharedGates;  // a row each
    std::vector<std::byte> stored;
    std::vector<std::uint32_t> order;
    // Set once a row to quantise held a value that is not finite.
    std::atomic<bool> nonFinite = false;
};

Qwen4ExpOneTokenRouter::Qwen4ExpOneTokenRouter() : w_(std::make_unique<Workspace>()) {}

Qwen4ExpOneTokenRouter::~Qwen4ExpOneTokenRouter() = default;

Qwen4ExpOneTokenRouter::Form Qwen4ExpOneTokenRouter::Form::of(const nn::Linear& linear) {
    Form form;
    form.layer = &linear;
    form.weight = linear.weight();
    const tensor::Array& w = form.weight;
    // A subclass may change the call; a bias is one more op.
    if (typeid(linear) == typeid(nn::Linear)) {
        form.dense = !linear.bias() && w.ndim() == 2 && w.isRowContiguous() &&
                     (w.dtype() == Dtype::float32 || w.dtype() == Dtype::bfloat16 || w.dtype() == Dtype::float16);
        form.weightRows = form.dense ? w.rawData() : nullptr;
    } else {
        form.packed = lm::linearRowProduct(linear);
    }
    return form;
}

bool Qwen4ExpOneTokenRouter::Form::current(const nn::Linear& now) const {
    if (&now != layer || !nn::isSameArray(now.weight(), weight)) {
        return false;
    }
    const auto* packedLayer = dynamic_cast<const nn::QuantizedLinear*>(&now);
    return !packed || (packedLayer != nullptr && packed->holds(packedLayer->weight(), packedLayer->scales()));
}

const Qwen4ExpOneTokenRouter::Form& Qwen4ExpOneTokenRouter::kept(Form& form, const nn::Linear& linear) {
    if (!form.current(linear)) {
        form = Form::of(linear);
    }
    return form;
}

bool Qwen4ExpOneTokenRouter::route(const nn::Linear& router, const nn::Linear& sharedGate, const tensor::Array& x,
                                   const Settings& settings, std::vector<Qwen4ExpTokenRouting>& routings) {
    const Dtype type = x.dtype();
    if (x.ndim() < 1) {
        return false;
    }
    const std::int64_t width = x.dim(-1);
    const std::int64_t rows = width == 0 ? 0 : x.size() / width;
    if (!begin(router, sharedGate, type, rows, width, settings)) {
        return false;
    }
    std::vector<float>& input = w_->input;
    input.resize(static_cast<std::size_t>(rows * width));
    lm::loadAs(tensor::contiguous(x).rawData(), input.size(), type, input.data());
    if (!allFinite(input.data(), input.size())) {
        return false;
    }
    tensor::ThreadPool::shared().parallelRegion(
        [&](tensor::ThreadPool::Region& region) { products(region, input.data()); });
    return choose(routings);
}

bool Qwen4ExpOneTokenRouter::begin(const nn::Linear& router, const nn::Linear& sharedGate, Dtype type,
                                   std::int64_t rows, std::int64_t width, const Settings& settings) {
    if (!lm::isStepType(type)) {
        return false;
    }
    const Form& routerForm = kept(router_, router);
    const Form& gateForm = kept(sharedGate_, sharedGate);
    // A packed form made while the decode products took the int8 form is not theirs once they leave it.
    const bool int8 = tensor::decodeActivations() == tensor::DecodeActivations::int8;
    if (rows < 1 || rows > maxRows || !routerForm.usable() || !gateForm.usable() || routerForm.inputs() != width ||
        gateForm.inputs() != width || routerOutputs(sharedGate) != 1 ||
        (!int8 && (routerForm.packed || gateForm.packed))) {
        return false;
    }
    const std::int64_t experts = routerOutputs(router), k = settings.topK;
    // The standard router multiplies x widened to float32.
    const Dtype logitsType = routerProductType(router, settings.standard ? Dtype::float32 : type);
    if (k < 1 || k > experts || !lm::isStepType(logitsType) || routerProductType(sharedGate, type) != type) {
        return false;
    }
    settings_ = settings;
    type_ = type;
    logitsType_ = logitsType;
    rows_ = rows;
    width_ = width;
    experts_ = experts;
    Workspace& w = *w_;
    w.logits.resize(static_cast<std::size_t>(rows * experts));
    w.sharedGates.resize(static_cast<std::size_t>(rows));
    w.order.resize(static_cast<std::size_t>(experts));
    w.stored.resize(static_cast<std::size_t>(experts) * sizeof(float));
    w.nonFinite = false;
    return true;
}

void Qwen4ExpOneTokenRouter::products(tensor::ThreadPool::Region& region, const float* input) {
    Workspace& w = *w_;
    const Form& routerForm = router_;
    const Form& gateForm = sharedGate_;
    const std::int64_t rows = rows_, width = width_, experts = experts_;
    // The shared gate's one output first, then the router's outputs in chunks, a few a thread; each chunk takes
    // every row, so that its weight rows are read once for all of them.
    const auto threads = static_cast<std::int64_t>(tensor::ThreadPool::shared().threadCount());
    const std::int64_t unit = std::max<std::int64_t>(1, experts / (threads * 4));
    const std::int64_t chunks = 1 + (experts + unit - 1) / unit;
    const bool sameRow = routerForm.packed && gateForm.packed && routerForm.packed->format() == gateForm.packed->format();
    // Each thread quantises the rows for itself before its first packed product: no phase waits on it.
    thread_local std::vector<std::unique_ptr<tensor::QuantizedRow>> own;
    bool ready[2 * maxRows] = {};
    // Row r's product of `form` for outputs first .. end - 1; quantised rows: router's and gate's of each row.
    const auto multiply = [&](const Form& form, std::int64_t r, bool gate, std::int64_t first, std::int64_t end,
                              float* out) {
        const float* values = input + r * width;
        if (form.dense) {
            const auto* weights = static_cast<const std::byte*>(form.weightRows);
            const std::int64_t rowBytes = width * static_cast<std::int64_t>(form.weight.itemsize());
            for (std::int64_t j = first; j < end; ++j) {
                out[j - first] =
                    simd::dot(form.weight.dtype(), values, weights + j * rowBytes, static_cast<std::size_t>(width));
            }
            return;
        }
        const auto slot = static_cast<std::size_t>(2 * r + (gate && !sameRow ? 1 : 0));
        tensor::QuantizedRow& quantized = lm::token_step::reusedRow(own, slot, form.packed->format(), width);
        if (!ready[slot]) {
            if (!quantized.quantizePart(values, 0, width)) {
                w.nonFinite.store(true);
            }
            ready[slot] = true;
        }
        form.packed->multiply(quantized, first, end, out);
    };
    region.forEach(static_cast<std::size_t>(chunks), 1, [&](std::size_t chunk, std::size_t) {
        for (std::int64_t r = 0; r < rows; ++r) {
            if (chunk == 0) {
                multiply(gateForm, r, true, 0, 1, &w.sharedGates[static_cast<std::size_t>(r)]);
                continue;
            }
            const auto first = static_cast<std::int64_t>(chunk - 1) * unit;
            multiply(routerForm, r, false, first, std::min(experts, first + unit),
                     w.logits.data() + r * experts + first);
        }
    });
}

bool Qwen4ExpOneTokenRouter::choose(std::vector<Qwen4ExpTokenRouting>& routings) {
    Workspace& w = *w_;
    const Settings& settings = settings_;
    const Dtype type = type_, logitsType = logitsType_;
    const std::int64_t rows = rows_, experts = experts_, k = settings.topK;
    lm::token_step::roundInPlace(logitsType, w.logits.data(), rows * experts);
    if (w.nonFinite.load() || !allFinite(w.logits.data(), w.logits.size()) ||
        !allFinite(w.sharedGates.data(), w.sharedGates.size())) {
        return false;
    }
    routings.resize(static_cast<std::size_t>(rows));
    for (std::int64_t r = 0; r < rows; ++r) {
        Qwen4ExpTokenRouting& routing = routings[static_cast<std::size_t>(r)];
        float* logits = w.logits.data() + r * experts;
        routing.experts.resize(static_cast<std::size_t>(k));
        routing.weights.resize(static_cast<std::size_t>(k));
        // The standard router picks by the logits and weighs by a softmax over the chosen ones; the other by the
        // softmax over all of them, renormalised over the chosen ones where asked.
        if (!settings.standard) {
            routerSoftmax(logitsType, settings.preciseSoftmax, logits, experts, w.stored.data());
        }
        routerTopOrder(logits, experts, k, w.order.data());
        for (std::int64_t j = 0; j < k; ++j) {
            const std::uint32_t expert = w.order[static_cast<std::size_t>(experts - k + j)];
            routing.experts[static_cast<std::size_t>(j)] = static_cast<int>(expert);
            routing.weights[static_cast<std::size_t>(j)] = logits[expert];
        }
        float* weights = routing.weights.data();
        if (settings.standard) {
            routerSoftmax(logitsType, false, weights, k, w.stored.data());
        } else if (settings.normalizeTopK) {
            // scores / sum(scores): the sum of the stored run, stored, then each quotient stored.
            lm::storeAs(weights, static_cast<std::size_t>(k), logitsType, w.stored.data());
            const float stored = lm::roundTo(logitsType, simd::reduce(simd::ReduceOp::sum, logitsType, w.stored.data(),
                                                                      static_cast<std::size_t>(k)));
            for (std::int64_t j = 0; j < k; ++j) {
                weights[j] = lm::roundTo(logitsType, weights[j] / stored);
            }
        }
        routing.weightsType = logitsType;
        routing.sharedGate =
            lm::roundTo(type, routerScalarSigmoid(lm::roundTo(type, w.sharedGates[static_cast<std::size_t>(r)])));
    }
    return true;
}

} // namespace ploven
