#include "Libraries/LM/StepBuffer.hpp"

#include "Libraries/Tensor/Stream.hpp"
#include "Libraries/Tensor/kernels/Copy.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

namespace lm {

namespace {

void copyIntoView(const tensor::Array& source, tensor::Array destination) {
    tensor::kernels::copyInto(tensor::defaultStream().threadPool(), source, destination);
}

bool sameLayoutBesidesTokens(const tensor::Array& a, const tensor::Array& b) {
    if (a.dtype() != b.dtype() || a.ndim() != b.ndim()) {
        return false;
    }
    for (int axis = 0; axis < a.ndim(); ++axis) {
        if (axis != 2 && a.dim(axis) != b.dim(axis)) {
            return false;
        }
    }
    return true;
}

} // namespace

tensor::Array StepBuffer::write(const tensor::Array& incoming, int offset) {
    const std::int64_t end = offset + incoming.dim(2);
    if (!buffer_ || !owned_ || end > buffer_->dim(2) || !sameLayoutBesidesTokens(*buffer_, incoming)) {
        tensor::Shape shape = incoming.shape();
        shape[2] = (end + step - 1) / step * step;
        tensor::Array fresh = tensor::Array::empty(shape, incoming.dtype());
        if (buffer_ && offset > 0) {
            copyIntoView(tensor::sliceAxis(*buffer_, 2, 0, offset), tensor::sliceAxis(fresh, 2, 0, offset));
        }
        buffer_ = std::move(fresh);
        owned_ = true;
    }
    copyIntoView(incoming, tensor::sliceAxis(*buffer_, 2, offset, end));
    return tensor::sliceAxis(*buffer_, 2, 0, end);
}

std::optional<tensor::Array> StepBuffer::held(int count) const {
    if (!buffer_ || count == 0) {
        return std::nullopt;
    }
    return tensor::sliceAxis(*buffer_, 2, 0, count);
}

void StepBuffer::adopt(std::optional<tensor::Array> outside) {
    buffer_ = std::move(outside);
    owned_ = false;
}

} // namespace lm
