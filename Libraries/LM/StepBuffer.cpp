/*
 * Grows an array along its token axis by whole steps and hands out views into it, so that an
 * append usually copies the new tokens alone. write() asks extend() for a view ending at the last
 * new token, then fills its tail through writeTokens(). adopt() and release() clear owned_, which
 * sends the next extend() to a fresh array.
 */
#include "Libraries/LM/StepBuffer.hpp"

#include "Libraries/Tensor/Stream.hpp"
#include "Libraries/Tensor/kernels/Copy.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

namespace lm {

void writeTokens(const tensor::Array& source, const tensor::Array& buffer, std::int64_t first) {
    tensor::Array destination = tensor::sliceAxis(buffer, 2, first, first + source.dim(2));
    tensor::kernels::copyInto(tensor::defaultStream().threadPool(), source, destination);
}

bool sameLayoutBesidesTokens(const tensor::Array& a, const tensor::Shape& shape, tensor::Dtype dtype) {
    if (a.dtype() != dtype || a.ndim() != static_cast<int>(shape.size())) {
        return false;
    }
    for (int axis = 0; axis < a.ndim(); ++axis) {
        if (axis != 2 && a.dim(axis) != shape[static_cast<std::size_t>(axis)]) {
            return false;
        }
    }
    return true;
}

tensor::Array StepBuffer::write(const tensor::Array& incoming, int offset) {
    const tensor::Array view = extend(incoming.shape(), incoming.dtype(), offset);
    writeTokens(incoming, view, offset);
    return view;
}

tensor::Array StepBuffer::extend(const tensor::Shape& shape, tensor::Dtype dtype, int offset) {
    const std::int64_t end = offset + shape[2];
    // Reuse needs room up to end and an owned array of the same layout; one condition failing is
    // enough to move to a fresh one.
    if (!buffer_ || !owned_ || end > buffer_->dim(2) || !sameLayoutBesidesTokens(*buffer_, shape, dtype)) {
        tensor::Shape bufferShape = shape;
        // Rounds end up to a multiple of step: offset 250 with 10 new tokens gives end 260 and a
        // capacity of 512, while end 256 stays 256.
        bufferShape[2] = (end + step - 1) / step * step;
        tensor::Array fresh = tensor::Array::empty(bufferShape, dtype);
        // At offset 0 nothing has to be kept, so the old array is dropped without a copy.
        if (buffer_ && offset > 0) {
            writeTokens(tensor::sliceAxis(*buffer_, 2, 0, offset), fresh, 0);
        }
        buffer_ = std::move(fresh);
        owned_ = true;
    }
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
