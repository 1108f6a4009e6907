/*
 * Builds arrays from shapes, strides and shared storage, checking size arithmetic before memory is
 * allocated from it. Host values and scalars go through empty(), which validates the shape, counts
 * bytes, lays out strides and allocates. Views and arrays over existing storage skip that and meet
 * the others in the private constructor, which counts the elements. Copies and views hold the same
 * storage pointer, so a write through one shows in the rest.
 */
#include "Libraries/Tensor/Array.hpp"

#include <algorithm>

namespace tensor {

std::string shapeText(const Shape& shape) {
    std::string text = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        text += (i ? ", " : "") + std::to_string(shape[i]);
    }
    return text + ")";
}

Strides rowMajorStrides(const Shape& shape) {
    Strides strides(shape.size(), 1);
    // The innermost stride stays 1 and each outer one is built from its inner neighbour: {2, 3, 4}
    // gives {12, 4, 1}. The signed index lets ranks 0 and 1 skip the loop.
    for (int i = static_cast<int>(shape.size()) - 2; i >= 0; --i) {
        // A zero extent counts as 1, so {2, 0, 3} gives {3, 3, 1} instead of a zero outer stride.
        strides[i] = strides[i + 1] * std::max<std::int64_t>(shape[i + 1], 1);
    }
    return strides;
}

std::optional<std::int64_t> checkedAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::nullopt : std::optional(sum);
}

std::optional<std::int64_t> checkedMultiply(std::int64_t a, std::int64_t b) {
    std::int64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::nullopt : std::optional(product);
}

namespace {

// nullopt for a negative extent or a product of the non-zero extents past int64.
std::optional<std::int64_t> checkedElementCount(const Shape& shape) {
    std::int64_t reach = 1; // the outermost row-major stride times its extent
    bool empty = false;
    for (std::int64_t extent : shape) {
        if (extent < 0) {
            return std::nullopt;
        }
        if (extent == 0) {
            // The loop goes on after a zero so that later extents are still checked: {0, -1}
            // yields nullopt, not 0.
            empty = true;
            continue;
        }
        const std::optional<std::int64_t> product = checkedMultiply(reach, extent);
        if (!product) {
            return std::nullopt;
        }
        reach = *product;
    }
    return empty ? 0 : reach;
}

} // namespace

std::int64_t elementCount(const Shape& shape, const char* operation) {
    // Tested separately because checkedElementCount returns nullopt for both failures, and each
    // has its own message.
    if (std::any_of(shape.begin(), shape.end(), [](std::int64_t extent) { return extent < 0; })) {
        throw InvalidArgument(std::string("[") + operation + "] Negative extent in shape " + shapeText(shape) + ".");
    }
    const std::optional<std::int64_t> count = checkedElementCount(shape);
    if (!count) {
        throw InvalidArgument(std::string("[") + operation + "] Shape " + shapeText(shape) + " has too many elements.");
    }
    return *count;
}

std::optional<std::int64_t> checkedByteCount(const Shape& shape, Dtype dtype) {
    const std::optional<std::int64_t> count = checkedElementCount(shape);
    // A count that fits can still be too many bytes: 2^61 float64 elements pass, but times 8 they
    // leave int64 and yield nullopt.
    return count ? checkedMultiply(*count, static_cast<std::int64_t>(sizeOf(dtype))) : std::nullopt;
}

std::int64_t resultExtent(std::optional<std::int64_t> extent, const char* operation) {
    if (!extent) {
        throw InvalidArgument(std::string("[") + operation + "] The result has too many elements.");
    }
    return *extent;
}

// The count reads shape_ because the parameter has already been moved from, which relies on shape_
// being declared before size_. Strides and offset are taken as given, so callers must keep them
// within the storage.
Array::Array(std::shared_ptr<Storage> storage, Dtype dtype, Shape shape, Strides strides, std::int64_t offset)
    : storage_(std::move(storage)), dtype_(dtype), shape_(std::move(shape)), strides_(std::move(strides)),
      offset_(offset), size_(elementCount(shape_, "array")) {}

Array::Array() : Array(0.0f) {}

namespace {
// An empty shape counts one element, the empty product, so a single value fills it. T selects the
// dtype, hence the casts in the int and double constructors.
template <class T>
Array scalarArray(T value) {
    return Array(std::vector<T>{value}, Shape{});
}
} // namespace

Array::Array(bool value) : Array(scalarArray(value)) {}
Array::Array(int value) : Array(scalarArray(static_cast<std::int32_t>(value))) {}
Array::Array(std::int64_t value) : Array(scalarArray(value)) {}
Array::Array(float value) : Array(scalarArray(value)) {}
Array::Array(double value) : Array(scalarArray(static_cast<float>(value))) {}

Array Array::empty(Shape shape, Dtype dtype) {
    elementCount(shape, "array"); // a negative or overflowing shape is refused as such
    const std::optional<std::int64_t> bytes = checkedByteCount(shape, dtype);
    if (!bytes) {
        throw InvalidArgument("[array] Shape " + shapeText(shape) + " is too large.");
    }
    // Computed before the return statement, which moves shape away.
    Strides strides = rowMajorStrides(shape);
    return Array(Storage::allocate(static_cast<std::size_t>(*bytes)), dtype, std::move(shape), std::move(strides), 0);
}

Array Array::makeView(const Array& base, Shape shape, Strides strides, std::int64_t offset) {
    return Array(base.storage_, base.dtype_, std::move(shape), std::move(strides), offset);
}

Array Array::fromStorage(std::shared_ptr<Storage> storage, Dtype dtype, Shape shape, Strides strides,
                         std::int64_t offset) {
    return Array(std::move(storage), dtype, std::move(shape), std::move(strides), offset);
}

std::int64_t Array::dim(int axis) const {
    const int n = ndim();
    // Valid axes run from -n to n - 1: with three dimensions, -1 reads axis 2 and -3 reads axis 0.
    // A scalar has no valid axis.
    if (axis < -n || axis >= n) {
        throw InvalidArgument("[dim] Axis " + std::to_string(axis) + " is out of range for an array of " +
                              std::to_string(n) + " dimensions.");
    }
    return shape_[axis < 0 ? axis + n : axis];
}

bool Array::isRowContiguous() const {
    std::int64_t expected = 1;
    for (int i = ndim() - 1; i >= 0; --i) {
        // An axis of extent 1 is never stepped along, so its stride is ignored: shape {1, 4} with
        // strides {99, 1} passes, while {3, 2} with strides {1, 3} fails at the last axis. The
        // offset plays no part.
        if (shape_[i] != 1 && strides_[i] != expected) {
            return false;
        }
        expected *= shape_[i];
    }
    return true;
}

// Asking for the pointer is what fills on-demand storage; the pointer itself is dropped.
void Array::eval() const { storage_->data(); }

// Called by data<T>() and mutableData<T>(); the raw accessors do not compare types.
void Array::checkType(Dtype requested) const {
    if (requested != dtype_) {
        throw InvalidArgument("[data] Requested " + std::string(dtypeName(requested)) + " elements of a " +
                              std::string(dtypeName(dtype_)) + " array.");
    }
}

const void* Array::rawData() const {
    // offset_ counts elements, so it is scaled to bytes: offset 3 of a float32 array lies 12 bytes
    // in.
    return static_cast<const std::byte*>(storage_->data()) + offset_ * static_cast<std::int64_t>(itemsize());
}

void* Array::mutableRawData() {
    return static_cast<std::byte*>(storage_->data()) + offset_ * static_cast<std::int64_t>(itemsize());
}

void eval(const std::vector<Array>& arrays) {
    for (const Array& array : arrays) {
        array.eval();
    }
}

} // namespace tensor
