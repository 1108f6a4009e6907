#include "PLOVENDORUravuza/HybridModel/ZuvozEvorCacheBatch44.hpp"

#include "Libraries/LM/ArraysCache.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Join.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQSAKVCache.hpp"

#include <charconv>
#include <set>
#include <string>

namespace ploven {

namespace {

using Error = ZuvozEvorCacheBatchError44;

constexpr std::size_t indexerPositionsSlot = 3;

// Three-component indexer positions [3, batch, tokens] carry the batch on axis 1; everything else on axis 0.
int batchAxis(const lm::KVCache& cache, std::size_t position, const tensor::Array& array) {
    const bool qsa = dynamic_cast<const Qwen4ExpQSAKVCache*>(&cache) != nullptr;
    return qsa && position == indexerPositionsSlot && array.ndim() == 3 ? 1 : 0;
}

// The slot layout of an array-slot cache's description: the slot count and which slots are set. Its last
// entry, the token offset, is no part of the layout, and the gathered cache is not advanced, so requests that
// reached one position through passes of different batch sizes still join.
std::vector<std::string> slotLayout(const lm::ArraysCache& cache) {
    std::vector<std::string> description = cache.metaState();
    if (!description.empty()) {
        description.pop_back();
    }
    return description;
}

// A slot layout completed into a whole description with the given token offset.
std::vector<std::string> withOffset(std::vector<std::string> layout, int offset) {
    layout.push_back(std::to_string(offset));
    return layout;
}

std::optional<int> slotCountOf(const std::vector<std::string>& layout) {
    const std::string first = layout.empty() ? std::string() : layout.front();
    int count = 0;
    const auto [end, error] = std::from_chars(first.data(), first.data() + first.size(), count);
    if (error != std::errc() || end != first.data() + first.size() || first.empty()) {
        return std::nullopt;
    }
    return count;
}

// Whether `target` is a cache `batched` can be split into.
bool sameKind(const lm::KVCache& batched, const lm::KVCache& target) {
    if (dynamic_cast<const Qwen4ExpQSAKVCache*>(&batched) != nullptr) {
        return dynamic_cast<const Qwen4ExpQSAKVCache*>(&target) != nullptr;
    }
    const auto* batchedSlots = dynamic_cast<const lm::ArraysCache*>(&batched);
    const auto* targetSlots = dynamic_cast<const lm::ArraysCache*>(&target);
    return batchedSlots != nullptr && targetSlots != nullptr && batchedSlots->slotCount() == targetSlots->slotCount();
}

} // namespace

ZuvozEvorCacheBatchError44::ZuvozEvorCacheBatchError44(Case errorCase)
    : std::runtime_error(errorCase == Case::incompatible ? "incompatible" : "alias"), case_(errorCase) {}

std::shared_ptr<lm::KVCache> ZuvozEvorCacheBatch44::gather(const std::vector<std::shared_ptr<lm::KVCache>>& caches) {
    const std::size_t count = caches.size();
    if (count < 1 || count > maximumBatch) {
        throw Error(Error::Case::alias);
    }
    std::set<const lm::KVCache*> distinct;
    for (const auto& cache : caches) {
        if (!distinct.insert(cache.get()).second) {
            throw Error(Error::Case::alias);
        }
    }
    if (count == 1) {
        return caches.front();
    }

    const lm::KVCache& first = *caches.front();
    std::shared_ptr<lm::KVCache> joined;
    std::optional<std::vector<std::string>> layout;
    if (const auto* qsa = dynamic_cast<const Qwen4ExpQSAKVCache*>(&first)) {
        for (const auto& cache : caches) {
            const auto* other = dynamic_cast<const Qwen4ExpQSAKVCache*>(cache.get());
            if (other == nullptr || other->offset() != qsa->offset()) {
                throw Error(Error::Case::incompatible);
            }
        }
        joined = std::make_shared<Qwen4ExpQSAKVCache>(qsa->blockSize(), qsa->budget(), qsa->compressRatio());
    } else if (const auto* slots = dynamic_cast<const lm::ArraysCache*>(&first)) {
        layout = slotLayout(*slots);
        const auto slotCount = slotCountOf(*layout);
        if (!slotCount || *slotCount != slots->slotCount()) {
            throw Error(Error::Case::incompatible);
        }
        for (const auto& cache : caches) {
            const auto* other = dynamic_cast<const lm::ArraysCache*>(cache.get());
            if (other == nullptr || slotLayout(*other) != *layout) {
                throw Error(Error::Case::incompatible);
            }
        }
        joined = std::make_shared<lm::ArraysCache>(*slotCount);
    } else {
        throw Error(Error::Case::incompatible);
    }

    std::vector<std::vector<tensor::Array>> states;
    for (const auto& cache : caches) {
        states.push_back(cache->state());
        if (states.back().size() != states.front().size()) {
            throw Error(Error::Case::incompatible);
        }
    }
    std::vector<tensor::Array> arrays;
    for (std::size_t j = 0; j < states.front().size(); ++j) {
        const tensor::Array& reference = states.front()[j];
        const int axis = batchAxis(first, j, reference);
        std::vector<tensor::Array> rows;
        for (const auto& state : states) {
            const tensor::Array& array = state[j];
            if (array.shape() != reference.shape() || array.dtype() != reference.dtype() || array.ndim() <= axis ||
                array.dim(axis) != 1) {
                throw Error(Error::Case::incompatible);
            }
            rows.push_back(array);
        }
        arrays.push_back(tensor::concatenate(rows, axis));
    }
    if (!arrays.empty()) {
        joined->setState(std::move(arrays));
        if (layout) {
            // The arrays go back to the slots they came from; the joined cache starts at offset 0.
            joined->setMetaState(withOffset(*layout, 0));
        }
    }
    return joined;
}

void ZuvozEvorCacheBatch44::scatter(const lm::KVCache& batched,
                                    const std::vector<std::shared_ptr<lm::KVCache>>& targets) {
    const std::size_t count = targets.size();
    if (count == 1) {
        return;
    }
    const std::vector<tensor::Array> state = batched.state();
    if (count == 0) {
        return;
    }
    // Every check runs before the first write.
    for (const auto& target : targets) {
        if (!target || !sameKind(batched, *target)) {
            throw Error(Error::Case::incompatible);
        }
    }
    std::vector<int> axes;
    for (std::size_t j = 0; j < state.size(); ++j) {
        const int axis = batchAxis(batched, j, state[j]);
        if (state[j].ndim() <= axis || state[j].dim(axis) != std::int64_t(count)) {
            throw Error(Error::Case::incompatible);
        }
        axes.push_back(axis);
    }
    const auto* batchedSlots = dynamic_cast<const lm::ArraysCache*>(&batched);
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<tensor::Array> rows;
        for (std::size_t j = 0; j < state.size(); ++j) {
            const tensor::Array row = tensor::sliceAxis(state[j], axes[j], std::int64_t(i), std::int64_t(i) + 1);
            // A copy of its own, so the request does not keep the whole batch's buffer alive.
            rows.push_back(row + tensor::scalarLike(std::int64_t(0), row));
        }
        tensor::eval(rows);
        lm::KVCache& target = *targets[i];
        const int offset = target.offset();
        target.setState(std::move(rows));
        if (batchedSlots != nullptr) {
            // The slots of the batched cache, and the request's own token offset.
            target.setMetaState(withOffset(slotLayout(*batchedSlots), offset));
        }
    }
}

} // namespace ploven
