#pragma once

// Vectorised loops over contiguous runs, compiled for every SIMD target Highway knows and chosen at run time
// for the machine. float16 and bfloat16 compute in float32 lanes and round back exactly as the scalar
// conversions do. Arithmetic, comparisons of the maximum and minimum kind, roots, rounding and conversions
// give the scalar loops' results bit for bit; exp, log, tanh and the functions built on them are within a
// few units in the last place of the C library's; sums add in a different order than a sequential loop.

#include "Libraries/Tensor/Dtype.hpp"

#include <cstddef>
#include <cstdint>

namespace tensor::kernels::simd {

enum class BinaryOp : std::uint8_t { add, subtract, multiply, divide, maximum, minimum };
enum class UnaryOp : std::uint8_t {
    abs,
    negative,
    square,
    sqrt,
    rsqrt,
    reciprocal,
    floor,
    ceil,
    round,
    exp,
    log,
    tanh,
    sigmoid,
    silu,
    geluApproximate,
};
enum class ReduceOp : std::uint8_t { sum, max, min };

// Whether a vector loop exists: float32, float16 and bfloat16 for every operation; int32 for add, subtract,
// multiply (wrapping), maximum and minimum.
bool supportsBinary(BinaryOp op, Dtype dtype);
bool supportsUnary(UnaryOp op, Dtype dtype);
inline bool supportsReduce(Dtype dtype) {
    return dtype == Dtype::float32 || dtype == Dtype::float16 || dtype == Dtype::bfloat16;
}

// out[i] = a[i] op b[i] over count elements of dtype; an operand marked scalar is one element read for all.
void binary(BinaryOp op, Dtype dtype, const void* a, bool aScalar, const void* b, bool bScalar, void* out,
            std::size_t count);
void unary(UnaryOp op, Dtype dtype, const void* a, void* out, std::size_t count);
// out[i] = condition[i] ? x[i] : y[i] for elements of 1, 2 or 4 bytes.
void select(std::size_t itemSize, const bool* condition, const void* x, const void* y, void* out,
            std::size_t count);
// Sum (in float32), maximum or minimum (NaN when any element is NaN) of a run of a floating dtype.
float reduce(ReduceOp op, Dtype dtype, const void* a, std::size_t count);
// The sum in float32 of a[i] · b[i] over count elements, b of a floating dtype (supportsReduce).
float dot(Dtype dtype, const float* a, const void* b, std::size_t count);
// Conversions between float32 and float16 or bfloat16 (round to nearest even, NaNs stay quiet NaNs).
void toFloat32(Dtype dtype, const void* in, float* out, std::size_t count);
// `rows` consecutive runs of `count` values into rows of out, outStride floats apart.
void toFloat32Rows(Dtype dtype, const void* in, std::size_t count, std::size_t rows, float* out, std::size_t outStride);
void fromFloat32(Dtype dtype, const float* in, void* out, std::size_t count);

// The normaliser of a softmax over a row whose largest entry is top: the sum in double of exp(x[i] - top), each
// term the exp loop's (0 for -infinity). With bands, the terms of one vector in every bandsEvery (from the first)
// are also added to bands[min(floor((top - x[i]) · bandsPerUnit), bandCount - 1)]: the mass of each band of values
// below the top, or a sample of it.
double expSum(const float* x, std::size_t count, float top, float bandsPerUnit = 0, double* bands = nullptr,
              std::size_t bandCount = 0, std::size_t bandsEvery = 1);
// The sum of exp(double(x[i] - top) / temperature) over count entries, each term within a relative 1e-13 of the
// C library's double exp (0 for -infinity). With blockSums, also the sum of the terms of at least floor in each
// block of blockSize consecutive entries, and in nearFloor how many terms lie so close to floor (within a
// relative 1e-12) that the C library's exp may put them on the other side.
double expScaledSum(const float* x, std::size_t count, float top, double temperature, double floor = 0,
                    std::size_t blockSize = 1, double* blockSums = nullptr, std::size_t* nearFloor = nullptr);
// The ascending indices of the entries of at least floor, written to out; returns how many. out has room for
// count + indicesSlack: whole vectors are written.
constexpr std::size_t indicesSlack = 64;
std::size_t indicesAtLeast(const float* x, std::size_t count, float floor, std::uint32_t* out);
// A sum of weights and a bound on its distance from the exact sum.
struct TailSum {
    double sum;
    double error;
};
// The entries of at least floor apart from the weights of the rest: writes the ascending indices of the entries of at
// least floor to out (room for count + indicesSlack) and their number to kept, and returns the sum over the other
// entries of exp((x[i] - top) · scale) (x[i] <= top; 0 for -infinity) with a bound on its distance from the sum of
// the exact exps of double(x[i] - top) · scale. Single precision: a few times faster than the exact sums, for the
// many entries whose weights only the total needs.
TailSum expSumBelow(const float* x, std::size_t count, float top, double scale, float floor, std::uint32_t* out,
                    std::size_t* kept);
// The 32-bit words random::bits() gives at flat positions for the key of words key0 and key1.
void threefryWords(std::uint32_t key0, std::uint32_t key1, const std::int64_t* positions, std::uint32_t* words,
                   std::size_t count);
// The entries above a band of values below top, each entry's band min((top - value) · bandsPerUnit, lastBand) rounded
// down (values <= top): their summed weight (in double) and number, with aboveOut their ascending indices, and with
// inBandOut the ascending indices of the entries in the band itself and their number. Each out has room for count +
// indicesSlack.
struct BandMass {
    double mass;
    std::size_t entries;
    std::size_t inBand;
};
BandMass bandMass(const float* values, const float* weights, std::size_t count, float top, float bandsPerUnit,
                  float lastBand, float band, std::uint32_t* aboveOut = nullptr, std::uint32_t* inBandOut = nullptr);
// The ascending indices of the entries that may win random::categorical's draw over the logits, given each entry's
// word of noise: those whose bound from above of logit + noise reaches the largest bound from below (never a
// -infinity logit). upper has room for count (the bounds from above are kept there), out for count + indicesSlack.
std::size_t gumbelContenders(const float* logits, const std::uint32_t* words, std::size_t count, float* upper,
                             std::uint32_t* out);
// The same over a whole row in place, the logits (x[i] - shift) / divisor and the words those random::bits() gives at
// each position for the key of words key0 and key1, computed as the bounds need them: no list of positions or words.
// upper and out have room for count + indicesSlack; count lies below 2^32.
std::size_t rowGumbelContenders(const float* x, std::size_t count, float shift, float divisor, std::uint32_t key0,
                                std::uint32_t key1, float* upper, std::uint32_t* out);

// One step of a diagonal linear recurrence over `rows` rows of n states (rows n floats apart) and each row's
// read-out: out[r][j] = in[r][j] · decay + x[r] · inputScale · b[j] and y[r] = the sum over j of out[r][j] · c[j],
// out[r] rounded once where the target has fused multiply-adds; out may be in. streamOut writes out past the
// caches (for a state read again only at the next token, which the writes would otherwise first read in); the
// values are the same.
void stateStep(const float* in, float* out, std::size_t rows, std::size_t n, float decay, const float* x,
               float inputScale, const float* b, const float* c, float* y, bool streamOut = false);

} // namespace tensor::kernels::simd
