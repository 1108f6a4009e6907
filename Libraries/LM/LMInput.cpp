#include "Libraries/LM/LMInput.hpp"

#include "Libraries/Tensor/ops/Layout.hpp"

namespace lm {

LMInput::Text LMInput::Text::slice(std::int64_t start, std::int64_t stop) const {
    const int axis = tokens.ndim() - 1;
    Text part{tensor::sliceAxis(tokens, axis, start, stop), std::nullopt};
    if (mask) {
        part.mask = tensor::sliceAxis(*mask, mask->ndim() - 1, start, stop);
    }
    return part;
}

std::int64_t LMInput::Text::length() const { return tokens.ndim() == 0 ? 1 : tokens.dim(-1); }

LMInput::Text LMInput::Text::batched() const {
    if (tokens.ndim() != 1) {
        return *this;
    }
    Text result{tensor::expandDims(tokens, 0), std::nullopt};
    if (mask) {
        result.mask = tensor::expandDims(*mask, 0);
    }
    return result;
}

LMInput::LMInput(const std::vector<int>& tokens)
    : text{Array(std::vector<std::int32_t>(tokens.begin(), tokens.end()), {std::int64_t(tokens.size())}),
           std::nullopt} {}

} // namespace lm
