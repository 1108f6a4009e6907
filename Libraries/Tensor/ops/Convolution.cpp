/*
 * Computes channels-last convolutions over one or three spatial axes. Both entry points check the
 * operands, derive the geometry and convert the input to the type common to input and weight,
 * which is also the result's type. From there a 1-D convolution with one filter per channel runs a
 * vector kernel directly on the input, and the rest lay out the receptive fields as matrix rows
 * and multiply them by the flattened filters, group by group. The later steps index memory on the
 * strength of the geometry checks, so those have to come first. The same vector kernel can also be
 * run for a range of channels of a single output row.
 */
#include "Libraries/Tensor/ops/Convolution.hpp"

#undef HWY_TARGET_INCLUDE
// Names the kernel header rather than this source file, so that only the kernels are compiled
// again per target; the include further down adds the last target.
#define HWY_TARGET_INCLUDE "Libraries/Tensor/fast/ConvolutionKernels-inl.h"
#include <hwy/foreach_target.h>

#include <hwy/highway.h>

#include "Libraries/Tensor/fast/ConvolutionKernels-inl.h"

#if HWY_ONCE

#include "Libraries/Tensor/fast/KernelArguments.hpp"
#include "Libraries/Tensor/ops/Join.hpp"
#include "Libraries/Tensor/ops/Linalg.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace tensor {

namespace fast {
// The tables belong in the namespace that encloses the targets' namespaces, which is why the calls
// that dispatch through them are also made inside fast.
HWY_EXPORT(depthwiseConvolution);
HWY_EXPORT(depthwiseConvolutionChannels);

namespace {

// The dispatch macro takes the kernel's unqualified name: with a single compiled target it becomes a
// call into that target's namespace.
void runDepthwiseConvolution(const DepthwiseConvolutionJob& job) { HWY_DYNAMIC_DISPATCH(depthwiseConvolution)(job); }

}  // namespace

// The weight must be [C, K, 1] without gaps, since its raw data is handed over without strides.
// The promotion test refuses a weight wider than the row type: a float16 weight fits a float32
// row, but a float32 weight does not fit a float16 row. The axis count is tested before dim(2) is
// read.
bool depthwiseRowFits(Dtype type, const Array& weight) {
    return isKernelFloat(weight.dtype()) && isKernelFloat(type) && weight.ndim() == 3 && weight.dim(2) == 1 &&
           weight.isRowContiguous() && promoteTypes(type, weight.dtype()) == type;
}

// Computes channels [first, end) of one output row from K consecutive input rows of C values,
// where K and C come from the weight. An empty range passes the check.
void depthwiseRowChannels(Dtype type, const void* rows, const Array& weight, std::int64_t first, std::int64_t end,
                          void* out) {
    // The fit test comes first, so that dim(0) is read only from a weight known to have three
    // axes.
    if (!depthwiseRowFits(type, weight) || first < 0 || end > weight.dim(0) || first > end) {
        throw InvalidArgument("[depthwiseRowChannels] The weight " + shapeText(weight.shape()) +
                              " or the channels [" + std::to_string(first) + ", " + std::to_string(end) +
                              ") do not fit a depthwise row of " + std::string(dtypeName(type)) + ".");
    }
    const std::int64_t channels = weight.dim(0), kernel = weight.dim(1);
    // Describes a batch of one whose input is exactly as long as the kernel, with stride 1, no
    // padding and dilation 1, which leaves one output position: for K = 4, (4 - 3 - 1) / 1 + 1 =
    // 1. The initialiser is positional and must follow the field order of the job, as the one in
    // depthwise does. No thread pool is passed.
    const DepthwiseConvolutionJob job{nullptr,  type,    rows,     {kernel * channels, channels}, weight.dtype(),
                                      weight.rawData(), out, 1, kernel, channels, kernel, 1, 1, 0, 1};
    HWY_DYNAMIC_DISPATCH(depthwiseConvolutionChannels)(job, first, end);
}

}  // namespace fast

namespace {

// Spatial axes of a channels-last convolution: input extents, kernel, stride, padding, dilation, output.
struct SpatialGeometry {
    // Each list has one entry per spatial axis; entry i describes axis i + 1 of the input and of
    // the weight, because axis 0 is the batch or the filter.
    std::vector<std::int64_t> input, kernel, stride, padding, dilation, output;

    std::int64_t outputPositions() const { return product(output); }
    std::int64_t kernelPositions() const { return product(kernel); }

    // An empty list gives 1 and a zero extent gives 0.
    static std::int64_t product(const std::vector<std::int64_t>& extents) {
        std::int64_t count = 1;
        for (std::int64_t extent : extents) count *= extent;
        return count;
    }
};

// Extent 10 with kernel 3, stride 2, padding 1 and dilation 2 gives a padded extent of 12, a reach
// of 4 and (12 - 4 - 1) / 2 + 1 = 4 outputs, whose fields start at -1, 1, 3 and 5. The rank is
// taken from stride, so checkOperands must already have confirmed that both arrays have rank + 2
// axes.
SpatialGeometry spatialGeometry(const char* operation, const Array& input, const Array& weight,
                                const std::vector<int>& stride, const std::vector<int>& padding,
                                const std::vector<int>& dilation) {
    SpatialGeometry g;
    const std::size_t rank = stride.size();
    for (std::size_t axis = 0; axis < rank; ++axis) {
        // A stride of 0 would divide by zero below, and the padding test in patchMatrix counts on
        // non-negative padding.
        if (stride[axis] < 1 || dilation[axis] < 1 || padding[axis] < 0) {
            throw InvalidArgument(std::string("[") + operation +
                                  "] Strides and dilations must be positive and padding non-negative.");
        }
        const std::int64_t extent = input.shape()[axis + 1];
        const std::int64_t kernel = weight.shape()[axis + 1];
        // The padding is widened before it is doubled, as 2 * padding could overflow an int.
        const std::int64_t padded =
            resultExtent(checkedAdd(extent, 2 * static_cast<std::int64_t>(padding[axis])), operation);
        // How far past its first tap the kernel reaches; one that reaches past int64 fits no input.
        const std::optional<std::int64_t> reach = checkedMultiply(dilation[axis], kernel - 1);
        // A kernel of 0 needs its own test, since its negative reach would pass the comparison.
        // What gets through has a reach of at most padded - 1, so the output extent is at least 1.
        if (kernel < 1 || !reach || *reach >= padded) {
            throw InvalidArgument(std::string("[") + operation + "] A kernel of " + std::to_string(kernel) +
                                  " (dilation " + std::to_string(dilation[axis]) + ") does not fit the padded extent " +
                                  std::to_string(padded) + " of input " + shapeText(input.shape()) + ".");
        }
        g.input.push_back(extent);
        g.kernel.push_back(kernel);
        g.stride.push_back(stride[axis]);
        g.padding.push_back(padding[axis]);
        g.dilation.push_back(dilation[axis]);
        // The division rounds down: trailing positions that cannot hold another full stride are
        // dropped.
        g.output.push_back((padded - *reach - 1) / stride[axis] + 1);
    }
    // The result [N, output..., Cout] must fit, and with it the patch rows N · outputPositions.
    Shape result{input.dim(0)};
    result.insert(result.end(), g.output.begin(), g.output.end());
    result.push_back(weight.dim(0));
    // Called for its size check alone; the count is not used.
    elementCount(result, operation);
    return g;
}

// One row per output position holding its receptive field in (kernel position, channel) order, channels
// [channelStart, channelStart + channelCount) of the input, zeros where the field reaches into the padding.
// [N · outputPositions, kernelPositions · channelCount] in float32, the type the matrix product computes in.
Array patchMatrix(ThreadPool& pool, const Array& input, const SpatialGeometry& g, std::int64_t channelStart,
                  std::int64_t channelCount) {
    // The column order, kernel position first and channel fastest, has to match the way
    // convolveByPatches flattens the weight.
    const std::int64_t batch = input.dim(0);
    const std::int64_t rows = batch * g.outputPositions();
    const std::int64_t kernelPositions = g.kernelPositions();
    Array patches = Array::empty({rows, kernelPositions * channelCount}, Dtype::float32);
    const auto rank = static_cast<int>(g.output.size());
    const Strides& strides = input.strides();
    // The element type is resolved once, outside the loops, so the copy below is compiled for each
    // type.
    dispatchDtype(input.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* source = input.data<T>();
        float* destination = patches.mutableData<float>();
        const std::int64_t channelStride = strides[rank + 1];
        // Rows do not depend on one another and a task writes only its own, so no locking is
        // needed.
        pool.parallelFor(static_cast<std::size_t>(rows), 16, [&](std::size_t begin, std::size_t end) {
            std::vector<std::int64_t> origin(rank);
            for (std::size_t row = begin; row < end; ++row) {
                std::int64_t rest = static_cast<std::int64_t>(row);
                // Splits the row number with the last spatial axis fastest; what remains in rest
                // is the batch index. With 4 outputs, stride 2 and padding 1, row 6 gives 6 % 4 =
                // 2, origin 2 * 2 - 1 = 3 and batch index 1. The origin is negative where the
                // field starts in the padding.
                for (int axis = rank - 1; axis >= 0; --axis) {
                    origin[axis] = (rest % g.output[axis]) * g.stride[axis] - g.padding[axis];
                    rest /= g.output[axis];
                }
                const T* sample = source + rest * strides[0] + channelStart * channelStride;
                float* out = destination + static_cast<std::int64_t>(row) * kernelPositions * channelCount;
                // out advances in the loop header, so the continue for padded positions still
                // moves on to the next slot.
                for (std::int64_t k = 0; k < kernelPositions; ++k, out += channelCount) {
                    std::int64_t offset = 0;
                    bool inside = true;
                    std::int64_t kernelRest = k;
                    // The walk stops at the first axis that falls outside, leaving offset
                    // incomplete; it is used only when every axis was inside.
                    for (int axis = rank - 1; axis >= 0 && inside; --axis) {
                        const std::int64_t position =
                            origin[axis] + (kernelRest % g.kernel[axis]) * g.dilation[axis];
                        kernelRest /= g.kernel[axis];
                        inside = position >= 0 && position < g.input[axis];
                        offset += position * strides[axis + 1];
                    }
                    if (!inside) {
                        // empty() is not relied on for zeros, so padded positions are written out
                        // explicitly.
                        std::fill(out, out + channelCount, 0.0f);
                        continue;
                    }
                    // Channels are read through their stride, which lets the input be a view that
                    // is not contiguous.
                    for (std::int64_t c = 0; c < channelCount; ++c) {
                        out[c] = convertElement<float>(sample[offset + c * channelStride]);
                    }
                }
            }
        });
    });
    return patches;
}

// rank counts the spatial axes alone; the batch and channel axes, or the filter and channel axes
// of a weight, make up the other two.
void checkOperands(const char* operation, const Array& input, const Array& weight, int rank) {
    fast::requireKernelFloat(input, operation, "The input");
    fast::requireKernelFloat(weight, operation, "The weight");
    if (input.ndim() != rank + 2 || weight.ndim() != rank + 2) {
        throw InvalidArgument(std::string("[") + operation + "] Input and weight must have " +
                              std::to_string(rank + 2) + " axes (channels last), not shapes " +
                              shapeText(input.shape()) + " and " + shapeText(weight.shape()) + ".");
    }
}

// Grouped convolution as one float32 matrix product per group over the patch matrix.
Array convolveByPatches(const StreamOrDevice& stream, const Array& input, const Array& weight, const SpatialGeometry& g,
                        std::int64_t groups) {
    // Callers have made sure that groups divides both channel counts, so the two divisions below
    // leave no remainder.
    ThreadPool& pool = resolveStream(stream).threadPool();
    const std::int64_t inputPerGroup = input.dim(-1) / groups;
    const std::int64_t outputPerGroup = weight.dim(0) / groups;
    // The weight is [Cout, kernel..., Cin / groups], so a filter flattened in row-major order
    // lines up with a row of the patch matrix.
    const std::int64_t fieldLength = g.kernelPositions() * inputPerGroup;
    std::vector<Array> parts;
    for (std::int64_t group = 0; group < groups; ++group) {
        const Array patches = patchMatrix(pool, input, g, group * inputPerGroup, inputPerGroup);
        // With 4 input channels, 6 filters and 2 groups, group 1 takes input channels 2 and 3 and
        // filters 3 to 5.
        const Array groupWeight = sliceAxis(weight, 0, group * outputPerGroup, (group + 1) * outputPerGroup, 1, stream);
        const Array filters = reshape(astype(groupWeight, Dtype::float32, stream), {outputPerGroup, fieldLength}, stream);
        // [rows, fieldLength] times [fieldLength, outputPerGroup] gives one row per output
        // position and one column per filter of the group.
        parts.push_back(matmul(patches, transpose(filters, stream), stream));
    }
    Shape shape{input.dim(0)};
    shape.insert(shape.end(), g.output.begin(), g.output.end());
    shape.push_back(weight.dim(0));
    // Groups are joined along the columns before the reshape, because the columns become the last
    // axis, the channels. The product is in float32 and is converted back to the input's type,
    // which the callers have already promoted.
    return astype(reshape(groups == 1 ? parts.front() : concatenate(parts, 1, stream), shape, stream), input.dtype(),
                  stream);
}

// Reads only entry 0 of the geometry, so it serves one spatial axis; it expects as many filters as
// input channels, with one input channel each.
Array depthwise(const StreamOrDevice& stream, const Array& input, const Array& weight, const SpatialGeometry& g) {
    const std::int64_t channels = input.dim(-1);
    // The job carries strides for the batch and position axes only, so the channels of a row have
    // to lie next to each other.
    const Array dense = fast::withDenseRows(input, stream);
    // [C, K, 1] as stored; a weight of another type is widened once here.
    const bool readable = weight.dtype() == Dtype::float32 || weight.dtype() == Dtype::float16 ||
                          weight.dtype() == Dtype::bfloat16;
    // The job has no strides for the weight, hence the contiguous copy or view. dense and taps are
    // named locals because the job holds raw pointers into them until the kernel has run.
    const Array taps = contiguous(readable ? weight : astype(weight, Dtype::float32, stream), stream);
    Array out = Array::empty({input.dim(0), g.output[0], channels}, input.dtype());
    // An empty batch or no channels leaves nothing to compute, and the job is not built.
    if (out.size() == 0) {
        return out;
    }
    const fast::DepthwiseConvolutionJob job{&resolveStream(stream).threadPool(),
                                            input.dtype(),
                                            dense.rawData(),
                                            {dense.strides()[0], dense.strides()[1]},
                                            taps.dtype(),
                                            taps.rawData(),
                                            out.mutableRawData(),
                                            input.dim(0),
                                            g.input[0],
                                            channels,
                                            g.kernel[0],
                                            g.output[0],
                                            g.stride[0],
                                            g.padding[0],
                                            g.dilation[0]};
    fast::runDepthwiseConvolution(job);
    return out;
}

} // namespace

Array conv1d(const Array& input, const Array& weight, int stride, int padding, int dilation, int groups,
             StreamOrDevice stream) {
    checkOperands("conv1d", input, weight, 1);
    const std::int64_t inputChannels = input.dim(2);
    const std::int64_t outputChannels = weight.dim(0);
    // groups < 1 is tested first, since the remainders after it would divide by zero.
    if (groups < 1 || inputChannels % groups != 0 || outputChannels % groups != 0 ||
        weight.dim(2) != inputChannels / groups) {
        throw InvalidArgument("[conv1d] " + std::to_string(groups) + " groups do not fit input " +
                              shapeText(input.shape()) + " and weight " + shapeText(weight.shape()) +
                              " (groups must divide both channel counts and the weight holds input channels / groups).");
    }
    const SpatialGeometry g = spatialGeometry("conv1d", input, weight, {stride}, {padding}, {dilation});
    const Dtype dtype = promoteTypes(input.dtype(), weight.dtype());
    // Takes the direct kernel only for exactly one filter per channel: 8 channels in and out with
    // 8 groups qualify, while 8 in, 16 out and 8 groups go through the patches. The weight is
    // passed in its own type, as both paths convert it themselves where they need to.
    if (groups == inputChannels && outputChannels == inputChannels) {
        return depthwise(stream, astype(input, dtype, stream), weight, g);
    }
    return convolveByPatches(stream, astype(input, dtype, stream), weight, g, groups);
}

Array conv3d(const Array& input, const Array& weight, std::array<int, 3> stride, std::array<int, 3> padding,
             StreamOrDevice stream) {
    checkOperands("conv3d", input, weight, 3);
    // There are no groups here, so each filter must span all input channels.
    if (weight.dim(4) != input.dim(4)) {
        throw InvalidArgument("[conv3d] The weight " + shapeText(weight.shape()) + " does not match the " +
                              std::to_string(input.dim(4)) + " input channels.");
    }
    // The dilation is fixed at 1 on the three axes, which makes the reach of a kernel its extent
    // minus 1.
    const SpatialGeometry g = spatialGeometry("conv3d", input, weight, {stride.begin(), stride.end()},
                                              {padding.begin(), padding.end()}, {1, 1, 1});
    const Dtype dtype = promoteTypes(input.dtype(), weight.dtype());
    return convolveByPatches(stream, astype(input, dtype, stream), weight, g, 1);
}

} // namespace tensor

#endif
