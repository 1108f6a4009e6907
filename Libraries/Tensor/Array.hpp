#pragma once

// An n-dimensional array: a view (shape, strides and offset in elements, dtype) over shared storage.
// Arrays are values: operations return new arrays and never change an input's elements. Evaluation is
// eager; the one exception is storage filled on demand (arrays read from files), which eval() materialises.

#include "Libraries/Tensor/Dtype.hpp"
#include "Libraries/Tensor/DtypeDispatch.hpp"
#include "Libraries/Tensor/Storage.hpp"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tensor {

using Shape = std::vector<std::int64_t>;
using Strides = std::vector<std::int64_t>;

// Errors of argument checking: the message names the operation and the bad argument.
class InvalidArgument : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

std::string shapeText(const Shape& shape);
// For shapes that elementCount accepts.
Strides rowMajorStrides(const Shape& shape);

// Checked arithmetic for extents, strides, counts and offsets that come from callers or files: nullopt when the
// exact result leaves int64.
std::optional<std::int64_t> checkedAdd(std::int64_t a, std::int64_t b);
std::optional<std::int64_t> checkedMultiply(std::int64_t a, std::int64_t b);
// Product of the extents. Throws InvalidArgument for a negative extent, or when the product of the non-zero
// extents leaves int64: a zero extent leaves no elements, but the row-major strides of the others must fit.
std::int64_t elementCount(const Shape& shape, const char* operation);
// Bytes of a row-major array of the shape; nullopt where elementCount throws or the bytes leave int64.
std::optional<std::int64_t> checkedByteCount(const Shape& shape, Dtype dtype);
// An extent of an operation's result computed in checked arithmetic; throws InvalidArgument naming `operation`
// when it left int64.
std::int64_t resultExtent(std::optional<std::int64_t> extent, const char* operation);

class Array {
public:
    // A float32 scalar zero, so arrays can sit in containers.
    Array();
    Array(bool value);
    Array(int value);
    Array(std::int64_t value);
    Array(float value);
    // Host doubles become float32, as model code expects of literals.
    Array(double value);

    // A copy of host values in row-major order.
    template <class T>
    Array(const std::vector<T>& values, Shape shape);
    template <class T>
    Array(std::initializer_list<T> values) : Array(std::vector<T>(values), Shape{std::int64_t(values.size())}) {}

    // An uninitialised row-major array for operations to fill.
    static Array empty(Shape shape, Dtype dtype);
    // A view of `base`'s storage with the same dtype.
    static Array makeView(const Array& base, Shape shape, Strides strides, std::int64_t offset);
    // An array over existing storage (bit reinterpretation, file tensors).
    static Array fromStorage(std::shared_ptr<Storage> storage, Dtype dtype, Shape shape, Strides strides,
                             std::int64_t offset);

    Dtype dtype() const { return dtype_; }
    const Shape& shape() const { return shape_; }
    const Strides& strides() const { return strides_; }
    std::int64_t offset() const { return offset_; }
    int ndim() const { return static_cast<int>(shape_.size()); }
    // Extent of an axis; negative axes count from the end.
    std::int64_t dim(int axis) const;
    std::int64_t size() const { return size_; }
    std::size_t itemsize() const { return sizeOf(dtype_); }
    std::size_t nbytes() const { return static_cast<std::size_t>(size_) * itemsize(); }
    bool isRowContiguous() const;
    bool sharesStorageWith(const Array& other) const { return storage_ == other.storage_; }
    const std::shared_ptr<Storage>& storage() const { return storage_; }

    // Materialises lazy storage.
    void eval() const;
    bool isEvaluated() const { return storage_->isMaterialized(); }

    // The single element, converted to T. Throws unless size() == 1.
    template <class T>
    T item() const;
    // Every element in row-major order, converted to T.
    template <class T>
    std::vector<T> toVector() const;

    // Pointer to the first element of the view (offset applied); T must match dtype.
    template <class T>
    const T* data() const;
    // For operations writing a fresh output they own.
    template <class T>
    T* mutableData();
    const void* rawData() const;
    void* mutableRawData();

private:
    Array(std::shared_ptr<Storage> storage, Dtype dtype, Shape shape, Strides strides, std::int64_t offset);
    void checkType(Dtype requested) const;

    std::shared_ptr<Storage> storage_;
    Dtype dtype_ = Dtype::float32;
    Shape shape_;
    Strides strides_;
    std::int64_t offset_ = 0;
    std::int64_t size_ = 1;
};

// Visits every element of a view in row-major order with its storage pointer.
template <class T, class F>
void forEachElement(const Array& array, F&& visit) {
    const T* base = array.data<T>();
    const int ndim = array.ndim();
    if (array.size() == 0) {
        return;
    }
    std::vector<std::int64_t> index(ndim, 0);
    std::int64_t position = 0;
    for (std::int64_t n = 0; n < array.size(); ++n) {
        visit(base[position]);
        for (int axis = ndim - 1; axis >= 0; --axis) {
            position += array.strides()[axis];
            if (++index[axis] < array.shape()[axis]) {
                break;
            }
            position -= array.strides()[axis] * array.shape()[axis];
            index[axis] = 0;
        }
    }
}

template <class T>
Array::Array(const std::vector<T>& values, Shape shape) : Array(empty(std::move(shape), dtypeOf<T>())) {
    if (static_cast<std::int64_t>(values.size()) != size_) {
        throw InvalidArgument("[array] " + std::to_string(values.size()) + " values cannot fill shape " +
                              shapeText(shape_) + ".");
    }
    T* out = mutableData<T>();
    for (std::size_t i = 0; i < values.size(); ++i) {
        out[i] = values[i];
    }
}

template <class T>
const T* Array::data() const {
    checkType(dtypeOf<T>());
    return static_cast<const T*>(rawData());
}

template <class T>
T* Array::mutableData() {
    checkType(dtypeOf<T>());
    return static_cast<T*>(mutableRawData());
}

template <class T>
T Array::item() const {
    if (size_ != 1) {
        throw InvalidArgument("[item] The array has " + std::to_string(size_) + " elements, not one.");
    }
    return dispatchDtype(dtype_, [&](auto tag) {
        using S = typename decltype(tag)::type;
        return convertElement<T>(*data<S>());
    });
}

template <class T>
std::vector<T> Array::toVector() const {
    std::vector<T> out;
    out.reserve(static_cast<std::size_t>(size_));
    dispatchDtype(dtype_, [&](auto tag) {
        using S = typename decltype(tag)::type;
        forEachElement<S>(*this, [&](S value) { out.push_back(convertElement<T>(value)); });
    });
    return out;
}

// Waits for and materialises every array.
void eval(const std::vector<Array>& arrays);

} // namespace tensor
