/*
 * Turns a two-word key and a counter into random words with one block function, and builds every
 * draw on those words. bits() fills an array with them, uniform() scales them to floats, and
 * normal() and categorical() start from uniform(). The two draws over spans return the position
 * categorical() would, but narrow the row to a few contenders first and compute exact noise for
 * those, so their arithmetic has to follow the array path step for step. Draws without a key take
 * one from a process-wide generator key that advances under a mutex.
 */
#include "Libraries/Tensor/Random.hpp"

#include "Libraries/Tensor/kernels/Simd.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/Reduce.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <vector>

namespace tensor::random {
namespace {

// Needs r between 1 and 31, since a shift by 32 is undefined; the rotation table stays within 6 to
// 29.
std::uint32_t rotate(std::uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

// Threefry-2x32 with 20 rounds.
std::array<std::uint32_t, 2> threefry(std::array<std::uint32_t, 2> key, std::array<std::uint32_t, 2> counter) {
    // Even blocks use the first four amounts and odd blocks the last four.
    static constexpr int rotations[8] = {13, 15, 26, 6, 17, 29, 16, 24};
    const std::uint32_t ks[3] = {key[0], key[1], 0x1BD11BDAu ^ key[0] ^ key[1]};
    std::uint32_t x0 = counter[0] + ks[0];
    std::uint32_t x1 = counter[1] + ks[1];
    // Five blocks of four rounds make the 20 rounds, with key words mixed in after each block.
    for (int block = 0; block < 5; ++block) {
        for (int r = 0; r < 4; ++r) {
            x0 += x1;
            x1 = rotate(x1, rotations[(block % 2) * 4 + r]) ^ x0;
        }
        // The three key words take turns: after block 0, x0 gets ks[1] and x1 gets ks[2] + 1;
        // after block 2, x0 gets ks[0] and x1 gets ks[1] + 3. The added block number keeps the
        // blocks distinct even when the key words are equal. All sums wrap modulo 2^32.
        x0 += ks[(block + 1) % 3];
        x1 += ks[(block + 2) % 3] + static_cast<std::uint32_t>(block + 1);
    }
    return {x0, x1};
}

// The check comes before the words are read, so both indices below exist. The [count, 2] result of
// split() is refused as it stands: a caller passes one row of it.
std::array<std::uint32_t, 2> keyWords(const Array& key) {
    if (key.dtype() != Dtype::uint32 || key.shape() != Shape{2}) {
        throw InvalidArgument("[random] A key is a uint32 array of shape (2).");
    }
    const std::vector<std::uint32_t> words = key.toVector<std::uint32_t>();
    return {words[0], words[1]};
}

// Guards generatorKey(); seed() and resolveKey() hold it for their whole read and replacement.
std::mutex generatorMutex;
// Built on first use from seed 0, so a program that never seeds still gets a repeatable sequence
// of keys. Callers replace the state through the reference.
Array& generatorKey() {
    static Array state = key(0);
    return state;
}

// A key given by the caller is returned as it is and leaves the generator alone. Otherwise the
// state is split in two: the first row becomes the next state and the second is handed out, so the
// state itself is never drawn from. Split and store share one lock, or two threads could receive
// the same key.
Array resolveKey(const std::optional<Array>& key) {
    if (key) {
        return *key;
    }
    std::lock_guard lock(generatorMutex);
    const std::vector<std::uint32_t> halves = split(generatorKey(), 2).toVector<std::uint32_t>();
    generatorKey() = Array(std::vector<std::uint32_t>{halves[0], halves[1]}, Shape{2});
    return Array(std::vector<std::uint32_t>{halves[2], halves[3]}, Shape{2});
}

// The uniform draw in [0, 1) that uniform() makes from one word: 24 bits, exactly below 1.
float unitOf(std::uint32_t word) { return static_cast<float>(word >> 8) * (1.0f / 16777216.0f); }

// Gumbel noise from uniform draws u in [0, 1): -log(-log(1 - u)).
Array gumbelOf(const Array& u, StreamOrDevice stream) {
    // unitOf() stays at or below 1 - 2^-24, so log1p never meets -1. For example u = 0.5 gives
    // -log(0.693), about 0.367.
    return negative(log(negative(log1p(negative(u, stream), stream), stream), stream), stream);
}

// The first largest logit + noise among entries (the first NaN wins, as in argmax), the noise computed from each
// entry's word as the whole row's draw computes it, through the same loops.
std::size_t firstLargestNoisy(std::span<const float> logits, std::span<const std::uint32_t> words) {
    namespace simd = kernels::simd;
    // Needs one logit per word, since the loop below indexes both by the same k.
    std::vector<float> noise(words.size());
    for (std::size_t k = 0; k < words.size(); ++k) noise[k] = unitOf(words[k]);
    // The same five steps as gumbelOf(), in the same order: negate, log1p, negate, log, negate.
    // Merging or reordering them could round differently and pick another entry than categorical()
    // does.
    simd::unary(simd::UnaryOp::negative, Dtype::float32, noise.data(), noise.data(), noise.size());
    for (float& value : noise) value = std::log1p(value);
    for (const simd::UnaryOp op : {simd::UnaryOp::negative, simd::UnaryOp::log, simd::UnaryOp::negative}) {
        simd::unary(op, Dtype::float32, noise.data(), noise.data(), noise.size());
    }
    std::size_t chosen = 0;
    float best = 0;
    for (std::size_t k = 0; k < noise.size(); ++k) {
        const float value = logits[k] + noise[k];
        // The first entry is taken whatever its value, so a row of -infinity still yields an
        // index. The strict comparison keeps the earlier of two equals, and nothing replaces a
        // NaN: 1, 3, 3 chooses index 1, and so does 1, NaN, 5.
        if (k == 0 || (!std::isnan(best) && (value > best || std::isnan(value)))) {
            chosen = k;
            best = value;
        }
    }
    return chosen;
}

} // namespace

// The high word comes first: seed 5 gives {0, 5} and seed 2^32 + 5 gives {1, 5}, so different
// seeds give different keys.
Array key(std::uint64_t seed) {
    return Array(std::vector<std::uint32_t>{static_cast<std::uint32_t>(seed >> 32), static_cast<std::uint32_t>(seed)},
                 Shape{2});
}

void seed(std::uint64_t value) {
    std::lock_guard lock(generatorMutex);
    generatorKey() = key(value);
}

// Child i is the block at counter {0, i}, whatever the count, so a longer split begins with the
// keys of a shorter one. bits() reads the same blocks: its words 2i and 2i + 1 under this key
// equal child i. A key should therefore be either split or drawn from, not both.
Array split(const Array& key, int count, StreamOrDevice /*stream*/) {
    if (count < 1) {
        throw InvalidArgument("[random.split] The count must be positive.");
    }
    const std::array<std::uint32_t, 2> words = keyWords(key);
    std::vector<std::uint32_t> out;
    for (int i = 0; i < count; ++i) {
        const auto pair = threefry(words, {0u, static_cast<std::uint32_t>(i)});
        out.insert(out.end(), pair.begin(), pair.end());
    }
    return Array(out, Shape{count, 2});
}

// Word i is half i % 2 of block i / 2, so it depends on the key and its position alone and not on
// how the pool divides the work. Each block writes its own two words, so threads never share an
// element.
Array bits(const Shape& shape, const std::optional<Array>& key, StreamOrDevice stream) {
    const std::array<std::uint32_t, 2> words = keyWords(resolveKey(key));
    Array out = Array::empty(shape, Dtype::uint32);
    std::uint32_t* o = out.mutableData<std::uint32_t>();
    const std::int64_t n = out.size();
    // Rounded up: 5 words take 3 blocks, and the second half of the last one is dropped below.
    const std::size_t blocks = static_cast<std::size_t>((n + 1) / 2);
    resolveStream(stream).threadPool().parallelFor(blocks, 1 << 14, [&](std::size_t begin, std::size_t end) {
        for (std::size_t block = begin; block < end; ++block) {
            const auto pair = threefry(words, {static_cast<std::uint32_t>(block >> 32), static_cast<std::uint32_t>(block)});
            const std::int64_t i = static_cast<std::int64_t>(block) * 2;
            o[i] = pair[0];
            if (i + 1 < n) {
                o[i + 1] = pair[1];
            }
        }
    });
    return out;
}

// The draw is made in float32 whatever the dtype, so a float64 result carries no more randomness
// than the 24 bits of unitOf().
Array uniform(const Shape& shape, double low, double high, Dtype dtype, const std::optional<Array>& key, StreamOrDevice stream) {
    if (!isFloating(dtype)) {
        throw InvalidArgument("[random.uniform] Needs a floating dtype.");
    }
    const Array raw = bits(shape, key, stream);
    Array unit = Array::empty(shape, Dtype::float32);
    const std::uint32_t* in = raw.data<std::uint32_t>();
    float* o = unit.mutableData<float>();
    for (std::int64_t i = 0; i < raw.size(); ++i) {
        o[i] = unitOf(in[i]);
    }
    // Scaled in float32 and then converted: with low 2 and high 4, a unit draw of 0.25 becomes
    // 2.5.
    Array out = astype(add(multiply(unit, Array(static_cast<float>(high - low)), stream), Array(static_cast<float>(low)), stream),
                       dtype, stream);
    // Rounding of the affine map or of a narrower dtype may reach `high`; keep the interval half-open.
    return where(less(out, scalarLike(high, out), stream), out, scalarLike(low, out), stream);
}

Array normal(const Shape& shape, double mean, double standardDeviation, Dtype dtype, const std::optional<Array>& key, StreamOrDevice stream) {
    const std::int64_t n = elementCount(shape, "random.normal");
    // An odd count draws one uniform more, since values are made from pairs: 3 normals take 4
    // uniforms.
    const Array u = uniform({n + (n % 2)}, 0, 1, Dtype::float32, key, stream);
    const float* in = u.data<float>();
    Array standard = Array::empty(Shape{n}, Dtype::float32);
    float* values = standard.mutableData<float>();
    // Box–Muller on pairs; 1 - u keeps the logarithm's argument in (0, 1].
    for (std::int64_t i = 0; i < n; i += 2) {
        // Both values of a pair share this radius, one through the cosine and one through the
        // sine. The smallest argument of the logarithm is 2^-24, so no standard value lies further
        // than about 5.77 from zero.
        const float radius = std::sqrt(-2.0f * std::log(1.0f - in[i]));
        const float angle = 6.2831853071795864769f * in[i + 1];
        values[i] = radius * std::cos(angle);
        if (i + 1 < n) {
            values[i + 1] = radius * std::sin(angle);
        }
    }
    return astype(add(multiply(reshape(standard, shape), Array(static_cast<float>(standardDeviation)), stream),
                      Array(static_cast<float>(mean)), stream),
                  dtype, stream);
}

Array categorical(const Array& logits, int axis, const std::optional<Array>& key, StreamOrDevice stream) {
    // Gumbel-max: argmax(logits + Gumbel noise) draws from softmax(logits).
    const Array u = uniform(logits.shape(), 0, 1, Dtype::float32, key, stream);
    // One independent noise value per entry. The logits need no normalizing, since a constant
    // added to a whole slice does not change which entry is largest.
    return argmax(add(astype(logits, Dtype::float32, stream), gumbelOf(u, stream), stream), axis, false, stream);
}

// Returns a position in the full row, not an index into the spans.
std::int64_t categoricalAmong(std::span<const float> logits, std::span<const std::int64_t> positions,
                              const Array& key) {
    // Comes first because positions[0] is read right after.
    if (logits.empty() || logits.size() != positions.size()) {
        throw InvalidArgument("[random.categoricalAmong] Needs one logit per position, and at least one.");
    }
    // Without a branch per entry, as a whole row's positions come at every unfiltered draw.
    bool ascending = positions[0] >= 0;
    // Strictly: {0, 3, 3} is refused as well as {0, 5, 3}. With the first position not negative,
    // none of the others can be.
    for (std::size_t i = 1; i < positions.size(); ++i) ascending &= positions[i] > positions[i - 1];
    if (!ascending) {
        throw InvalidArgument("[random.categoricalAmong] The positions must ascend from 0.");
    }
    const std::array<std::uint32_t, 2> words = keyWords(key);
    // Kept from draw to draw on each thread: fresh pages for a whole row's words cost more than the passes over them.
    thread_local std::vector<std::uint32_t> drawn;
    thread_local std::vector<float> upper;
    thread_local std::vector<std::uint32_t> kept;
    // The buffers grow and never shrink, so they may be longer than this row and hold leftovers of
    // an earlier one. That is why each kernel is told the row's own length.
    drawn.resize(std::max(drawn.size(), positions.size()));
    upper.resize(std::max(upper.size(), positions.size()));
    kept.resize(std::max(kept.size(), positions.size() + kernels::simd::indicesSlack));
    kernels::simd::threefryWords(words[0], words[1], positions.data(), drawn.data(), positions.size());
    // Only entries whose noisy logit's bound from above reaches the best bound from below can win; their noise is
    // computed as the whole row's draw computes it.
    const std::span<const std::uint32_t> contenders(
        kept.data(),
        kernels::simd::gumbelContenders(logits.data(), drawn.data(), logits.size(), upper.data(), kept.data()));
    // With no contender there is nothing to index below, so the first position stands in.
    if (contenders.empty()) {
        return positions[0];
    }
    std::vector<float> values(contenders.size());
    std::vector<std::uint32_t> noiseWords(contenders.size());
    // A contender is an index into logits and drawn, which share their order.
    for (std::size_t k = 0; k < contenders.size(); ++k) {
        values[k] = logits[contenders[k]];
        noiseWords[k] = drawn[contenders[k]];
    }
    // Three steps back to the row: with positions {4, 9, 20} and contenders {0, 2}, winner 1 is
    // contender 2, which is position 20.
    return positions[contenders[firstLargestNoisy(values, noiseWords)]];
}

std::int64_t categoricalOfRow(std::span<const float> x, float shift, float divisor, const Array& key) {
    // Indices are kept in 32 bits. The bound also keeps the counter's high word at the zero used
    // below.
    if (x.empty() || x.size() >= (std::size_t{1} << 32)) {
        throw InvalidArgument("[random.categoricalOfRow] Needs at least one logit and fewer than 2^32.");
    }
    const std::array<std::uint32_t, 2> words = keyWords(key);
    thread_local std::vector<float> upper;
    thread_local std::vector<std::uint32_t> kept;
    upper.resize(std::max(upper.size(), x.size() + kernels::simd::indicesSlack));
    kept.resize(std::max(kept.size(), x.size() + kernels::simd::indicesSlack));
    const std::size_t count = kernels::simd::rowGumbelContenders(x.data(), x.size(), shift, divisor, words[0], words[1],
                                                                 upper.data(), kept.data());
    if (count == 0) {
        return 0;
    }
    // The contenders' logits as the element-wise ops give them, and their words as bits() does.
    std::vector<float> values(count);
    std::vector<std::uint32_t> drawn(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t i = kept[k];
        // Subtract, then divide, each rounded to float; multiplying by a reciprocal could give a
        // different last bit and another winner.
        values[k] = (x[i] - shift) / divisor;
        // Two positions share a block: index 7 takes the second word of block 3.
        drawn[k] = threefry(words, {0u, i >> 1})[i & 1];
    }
    return kept[firstLargestNoisy(values, drawn)];
}

} // namespace tensor::random
