/*
 * Quantises activation rows to int8 part by part and multiplies them with a packed weight matrix
 * through the int8 kernels. A caller fills a QuantizedRow with quantizePart and, once its parts
 * are done, calls multiply on ranges of weight rows. The product reads codes, block scales and
 * group sums through pointers and strides the row hands out, so both must be built for the same
 * format and length. An empty result from make means the int8 form does not apply.
 */
#include "Libraries/Tensor/ops/quantized/QuantizedRowProduct.hpp"

#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/quantized/Quantized.hpp"
#include "Libraries/Tensor/ops/quantized/QuantizedFormat.hpp"
#include "Libraries/Tensor/ops/quantized/QuantizedKernels.hpp"

#include <algorithm>
#include <bit>

namespace tensor {

using quantized::int8BlockShift;
using quantized::scalePadding;

// Members initialise in declaration order, so the strides must stay declared ahead of the buffers
// they size.
QuantizedRow::QuantizedRow(const quantized::KernelFormat& format, std::int64_t k, std::int64_t rows)
    : format_(format),
      k_(k),
      rows_(rows),
      // A part must hold whole chunks of the code layout, whole blocks and whole groups.
      unit_(std::max({quantized::int8RowLength(format.bits, 1), std::int64_t{1} << int8BlockShift,
                      std::int64_t{1} << format.groupShift})),
      codeStride_(quantized::int8RowLength(format.bits, k)),
      scaleStride_((k >> int8BlockShift) + scalePadding),
      groupSumStride_((k >> format.groupShift) + scalePadding),
      codes_(static_cast<std::size_t>(rows * codeStride_)),
      blockScales_(static_cast<std::size_t>(rows * scaleStride_)),
      groupSums_(static_cast<std::size_t>(rows * groupSumStride_)) {}

bool QuantizedRow::quantizePart(const float* x, std::int64_t begin, std::int64_t end, std::int64_t row) {
    // An empty share counts as success and writes nothing, not even padding.
    if (begin >= end) {
        return true;
    }
    // With groups of 64 and k_ = 256, part [128, 256) starts at group sum 2 and fills
    // groupSumStride_ - 2 entries, padding included, while [0, 128) fills exactly 2.
    const bool last = end == k_;
    // The shifts are exact because begin is a multiple of unit_; otherwise two parts could meet
    // inside one block or group.
    const std::int64_t blocks = begin >> int8BlockShift;
    const std::int64_t groups = begin >> format_.groupShift;
    // The part that ends the row also zeroes the padding after it.
    return quantized::quantizeRowsInt8(
        format_, x + begin, k_, 1, end - begin, codes_.data() + row * codeStride_ + begin,
        last ? codeStride_ - begin : end - begin, blockScales_.data() + row * scaleStride_ + blocks,
        last ? scaleStride_ - blocks : (end - begin) >> int8BlockShift,
        groupSums_.data() + row * groupSumStride_ + groups,
        last ? groupSumStride_ - groups : (end - begin) >> format_.groupShift);
}

// Returns pointers into this object's buffers, so the result must not outlive it.
quantized::Int8Rows QuantizedRow::rows(std::int64_t first) const {
    return {codes_.data() + first * codeStride_, codeStride_, blockScales_.data() + first * scaleStride_, scaleStride_};
}

std::optional<QuantizedRowProduct> QuantizedRowProduct::make(const Array& w, const Array& scales,
                                                             const std::optional<Array>& biases, int groupSize,
                                                             int bits, QuantizationMode mode) {
    const quantized::Layout layout = quantized::resolveLayout("QuantizedRowProduct", groupSize, bits, mode);
    // The kernels take the group size as a shift: 64 has six trailing zero bits, giving 6.
    const quantized::KernelFormat format{layout.bits, layout.traits.values,
                                         std::countr_zero(static_cast<unsigned>(layout.groupSize))};
    // The rank is tested before dim(1) is read below. Biases must have the scales' type because
    // multiply uses one item size and one dtype for both tables.
    if (decodeActivations() != DecodeActivations::int8 || !quantized::dotsInt8(format) ||
        !quantized::readsTablesInPlace(scales.dtype()) || (biases && biases->dtype() != scales.dtype()) ||
        w.ndim() != 2 || w.dtype() != Dtype::uint32) {
        return std::nullopt;
    }
    const std::int64_t n = w.dim(0);
    // A word packs 32 / bits values: 16 words at 4 bits give 128 values, or 2 groups of 64.
    const std::int64_t k = w.dim(1) * 32 / layout.bits;
    const std::int64_t groups = k / layout.groupSize;
    // The group division truncates, so the remainder needs its own test: k = 96 with groups of 64
    // gives one group and would otherwise match a one-column table.
    if (scales.shape() != Shape{n, groups} || (biases && biases->shape() != scales.shape()) || n == 0 ||
        k % layout.groupSize != 0) {
        return std::nullopt;
    }
    // multiply finds rows by plain stride arithmetic, hence the contiguous arrays.
    return QuantizedRowProduct(format, contiguous(w), contiguous(scales),
                               biases ? std::optional<Array>(contiguous(*biases)) : std::nullopt, n, k);
}

QuantizedRowProduct::QuantizedRowProduct(quantized::KernelFormat format, Array words, Array scales,
                                         std::optional<Array> biases, std::int64_t n, std::int64_t k)
    : format_(format), words_(std::move(words)), scales_(std::move(scales)), biases_(std::move(biases)), n_(n),
      k_(k) {}

// Compares addresses, not contents: equal weights in another buffer do not match.
bool QuantizedRowProduct::holds(const Array& w, const Array& scales) const {
    return w.rawData() == words_.rawData() && scales.rawData() == scales_.rawData();
}

void QuantizedRowProduct::multiply(const QuantizedRow& x, std::int64_t first, std::int64_t end, float* out) const {
    multiply(x, 0, 1, first, end, out, end - first);
}

void QuantizedRowProduct::multiply(const QuantizedRow& x, std::int64_t firstRow, std::int64_t count, std::int64_t first,
                                   std::int64_t end, float* out, std::int64_t outStride) const {
    if (first >= end || count <= 0) {
        return;
    }
    const std::int64_t groups = k_ >> format_.groupShift;
    // The tables' element type is known only at run time, so rows are found in bytes: first = 10
    // with 2 groups of 2-byte items starts at byte 40.
    const auto item = static_cast<std::int64_t>(scales_.itemsize());
    const auto tableRow = [&](const Array& table) {
        return static_cast<const std::byte*>(table.rawData()) + first * groups * item;
    };
    const std::int64_t wordStride = words_.dim(1);
    const quantized::StoredRows stored{words_.data<std::uint32_t>() + first * wordStride,
                                       wordStride,
                                       end - first,
                                       k_,
                                       tableRow(scales_),
                                       biases_ ? tableRow(*biases_) : nullptr,
                                       scales_.dtype(),
                                       groups};
    // The kernel's passes take up to maxDecodeRows activation rows each.
    for (std::int64_t r = 0; r < count; r += quantized::maxDecodeRows) {
        // The last pass takes what is left: a limit of 4 and a count of 10 would give passes of 4,
        // 4 and 2.
        const auto rows = static_cast<int>(std::min<std::int64_t>(quantized::maxDecodeRows, count - r));
        quantized::dotRowsInt8(format_, stored, x.rows(firstRow + r), rows, x.groupSums(firstRow + r),
                               x.groupSumStride(), out + r * outStride, outStride);
    }
}

} // namespace tensor
