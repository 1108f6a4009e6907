/*
 * Checks scaled dot-product attention, both as a single call and as a prepared object run inside a
 * thread pool region, against a softmax written out in double. A shared table of shapes and mask
 * kinds drives the general comparison, and separate tests cover cache views, large scores and rows
 * with nothing to attend to. Further tests run the same inputs on pools of different sizes and
 * require identical results, not merely close ones. The rest check that mismatched shapes, types
 * and unprepared use are refused.
 */
#include "Libraries/Tensor/tests/FastTestSupport.hpp"

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace tensor {
namespace {

using kerneltest::expectClose;
using kerneltest::hostValues;
using kerneltest::randomArray;
using kerneltest::storageTolerance;

// Tells the reference how to treat a mask: causal is derived from positions alone, boolean hides
// keys where the mask is zero, and additive adds the mask to the scores.
enum class MaskKind { none, causal, boolean, additive };

// Double-precision attention over broadcast host values; a row with no visible key gives zeros.
std::vector<double> referenceAttention(const Array& q, const Array& k, const Array& v, double scale, MaskKind kind,
                                       const std::optional<Array>& mask) {
    // Queries are [B, H, L, D], keys [B, KV, N, D] and values [B, KV, N, Dv]. Only the values'
    // width may differ from D, and it sets the width of the output.
    const std::int64_t B = q.dim(0), H = q.dim(1), L = q.dim(2), D = q.dim(3);
    const std::int64_t KV = k.dim(1), N = k.dim(2), Dv = v.dim(3);
    const std::vector<double> qs = hostValues(q), ks = hostValues(k), vs = hostValues(v);
    std::vector<double> ms;
    // Expanding the mask to its full shape lets one index formula serve masks of any broadcastable
    // shape.
    if (mask) ms = hostValues(broadcastTo(*mask, {B, H, L, N}));
    std::vector<double> out(static_cast<std::size_t>(B * H * L * Dv), 0.0);
    const double negativeInfinity = -std::numeric_limits<double>::infinity();
    for (std::int64_t b = 0; b < B; ++b) {
        for (std::int64_t h = 0; h < H; ++h) {
            // Consecutive query heads share a key/value head, and H must be a multiple of KV. With
            // H = 8 and KV = 2, heads 0 to 3 use key head 0 and heads 4 to 7 use key head 1.
            const std::int64_t kvh = h / (H / KV);
            for (std::int64_t l = 0; l < L; ++l) {
                std::vector<double> s(N);
                double top = negativeInfinity;
                for (std::int64_t n = 0; n < N; ++n) {
                    double dot = 0;
                    for (std::int64_t c = 0; c < D; ++c) {
                        dot += qs[((b * H + h) * L + l) * D + c] * ks[((b * KV + kvh) * N + n) * D + c];
                    }
                    s[n] = dot * scale;
                    const double m = mask ? ms[((b * H + h) * L + l) * N + n] : 0;
                    if (kind == MaskKind::boolean && m == 0) s[n] = negativeInfinity;
                    if (kind == MaskKind::additive) s[n] += m;
                    // The causal band is aligned to the last key, so the last query sees all of
                    // them. With L = 3 and N = 1500, row 0 sees keys 0 to 1497. With L = 5 and N =
                    // 3 the limits for rows 0 and 1 are -2 and -1, so they see none.
                    if (kind == MaskKind::causal && n > l + N - L) s[n] = negativeInfinity;
                    top = std::max(top, s[n]);
                }
                // With every score at minus infinity, or no keys at all, the row keeps its initial
                // zeros. Going on would subtract infinity from infinity or divide zero by zero,
                // and so give NaN.
                if (top == negativeInfinity) continue;
                double total = 0;
                // Replaces each score by its unnormalised weight while summing. Subtracting the
                // maximum makes the largest weight exp(0) = 1, so nothing overflows and the total
                // is at least 1.
                for (double& x : s) total += (x = std::exp(x - top));
                for (std::int64_t n = 0; n < N; ++n) {
                    for (std::int64_t c = 0; c < Dv; ++c) {
                        out[((b * H + h) * L + l) * Dv + c] += s[n] / total * vs[((b * KV + kvh) * N + n) * Dv + c];
                    }
                }
            }
        }
    }
    return out;
}

// One row of the shared table. H must be a multiple of KV, and the mask shape is left empty for
// the kinds that need no mask array.
struct AttentionCase {
    const char* name;
    std::int64_t B, H, KV, L, N, D, Dv;
    MaskKind mask;
    Shape maskShape; // broadcast to [B, H, L, N]
    bool transposedQueries; // queries stored [B, L, H, D]
};

// Called only for boolean and additive masks. The Boolean one keeps roughly 70 percent of the
// keys, as uniform draws from 0 to 1 are compared with 0.7; the additive one draws offsets around
// zero.
Array makeMask(const AttentionCase& c, std::uint64_t seed) {
    if (c.mask == MaskKind::boolean) {
        return less(random::uniform(c.maskShape, 0, 1, Dtype::float32, random::key(seed)), Array(0.7f));
    }
    return random::normal(c.maskShape, 0, 2, Dtype::float32, random::key(seed));
}

void checkCase(const AttentionCase& c, Dtype dtype) {
    const std::string what = std::string(c.name) + " " + std::string(dtypeName(dtype));
    // Both branches give the shape [B, H, L, D]. The transposed one is stored with the rows
    // outside the heads, so the rows of one head are not adjacent in memory.
    Array q = c.transposedQueries ? transpose(randomArray({c.B, c.L, c.H, c.D}, dtype, 31), {0, 2, 1, 3})
                                  : randomArray({c.B, c.H, c.L, c.D}, dtype, 31);
    const Array k = randomArray({c.B, c.KV, c.N, c.D}, dtype, 32);
    const Array v = randomArray({c.B, c.KV, c.N, c.Dv}, dtype, 33);
    const double scale = 1.0 / std::sqrt(static_cast<double>(c.D));
    // Stays empty for the causal kind, which the reference works out from the kind alone. For the
    // other masked kinds, the same array goes to both the kernel and the reference.
    std::optional<Array> mask;
    fast::AttentionMask attentionMask;
    if (c.mask == MaskKind::causal) {
        attentionMask = fast::AttentionMask::causal();
    } else if (c.mask != MaskKind::none) {
        mask = makeMask(c, 34);
        attentionMask = fast::AttentionMask(*mask);
    }
    const Array out = fast::scaledDotProductAttention(q, k, v, static_cast<float>(scale), attentionMask);
    // The shape must match before the values mean anything, so a mismatch ends the check here.
    ASSERT_EQ(out.shape(), (Shape{c.B, c.H, c.L, c.Dv})) << what;
    ASSERT_EQ(out.dtype(), dtype) << what;
    // Weights sum to one, so the output error is the storage rounding plus float32 accumulation.
    expectClose(hostValues(out), referenceAttention(q, k, v, scale, c.mask, mask), storageTolerance(dtype) * 2 + 1e-5,
                what);
}

// Built once on first use and returned by reference, so the float32 and half-precision tests run
// the same cases. The last case has a key width of 1 and a two-dimensional mask that broadcasts
// over batch and heads.
const std::vector<AttentionCase>& attentionCases() {
    static const std::vector<AttentionCase> cases{
        {"decode over a long cache, grouped heads", 1, 8, 2, 1, 2048, 64, 64, MaskKind::none, {}, false},
        // Decoding reads keys and values in place, a few query rows a pass: two passes, partial vectors.
        {"decode, eight heads a group, odd widths", 1, 8, 1, 1, 300, 72, 80, MaskKind::none, {}, false},
        {"decode, three heads a group, causal", 1, 6, 2, 1, 129, 64, 64, MaskKind::causal, {}, false},
        {"decode with a Boolean mask", 2, 4, 4, 1, 700, 32, 32, MaskKind::boolean, {2, 1, 1, 700}, false},
        {"few queries, causal, bottom-right aligned", 1, 4, 1, 3, 1500, 64, 64, MaskKind::causal, {}, false},
        {"prefill, causal", 2, 4, 2, 77, 77, 64, 64, MaskKind::causal, {}, true},
        {"prefill, additive mask over keys", 1, 2, 1, 20, 33, 16, 16, MaskKind::additive, {1, 1, 20, 33}, false},
        {"odd head width, wider values", 1, 3, 3, 9, 40, 72, 80, MaskKind::none, {}, false},
        {"full Boolean mask per head", 1, 6, 2, 12, 50, 8, 8, MaskKind::boolean, {1, 6, 12, 50}, false},
        {"tiny head", 2, 2, 1, 5, 3, 1, 3, MaskKind::additive, {5, 3}, false},
    };
    return cases;
}

class FastAttentionTargetTests : public kerneltest::SimdTargetTest {};

TEST_P(FastAttentionTargetTests, MatchesReference) {
    for (const AttentionCase& c : attentionCases()) {
        checkCase(c, Dtype::float32);
    }
}

TEST_P(FastAttentionTargetTests, HalfPrecisionInputsAccumulateInFloat32) {
    // Reuses the whole table; the tolerance in checkCase follows the storage type, so it allows
    // for the rounding of the stored result.
    for (Dtype dtype : {Dtype::float16, Dtype::bfloat16}) {
        for (const AttentionCase& c : attentionCases()) {
            checkCase(c, dtype);
        }
    }
}

TEST_P(FastAttentionTargetTests, KeysAndValuesAreReadInPlaceFromACacheBuffer) {
    // A cache holds room for more keys than it has: attention sees the filled part, a view whose head stride spans
    // the whole buffer, and a last step's query (one row, causal) and a chunk of queries both read it in place.
    for (Dtype dtype : {Dtype::float32, Dtype::bfloat16}) {
        const Array keyBuffer = randomArray({1, 2, 512, 64}, dtype, 60);
        const Array valueBuffer = randomArray({1, 2, 512, 64}, dtype, 61);
        const Array k = sliceAxis(keyBuffer, 2, 0, 300);
        const Array v = sliceAxis(valueBuffer, 2, 0, 300);
        // Guards the premise of the test: if the slice were contiguous, the strided read would not
        // be exercised.
        ASSERT_FALSE(k.isRowContiguous());
        // With 300 keys, the single causal query sees all of them, while the first of 7 sees only
        // keys 0 to 293.
        for (const std::int64_t queries : {1, 7}) {
            const Array q = randomArray({1, 8, queries, 64}, dtype, 62);
            const Array out = fast::scaledDotProductAttention(q, k, v, 0.125f, fast::AttentionMask::causal());
            expectClose(hostValues(out), referenceAttention(q, k, v, 0.125, MaskKind::causal, std::nullopt),
                        storageTolerance(dtype) * 2 + 1e-5, "cache view " + std::string(dtypeName(dtype)));
        }
    }
}

TEST(FastAttentionTests, LargeScoresStayFinite) {
    // Scores around 1e4 overflow exp() unless the running maximum is subtracted first.
    const Array q = full({1, 2, 2, 16}, Array(25.0f));
    // Keys centred on 25 against queries of 25 over width 16 give scores near 16 * 25 * 25 =
    // 10000.
    const Array k = randomArray({1, 1, 600, 16}, Dtype::float32, 40, 1.0) + 25.0;
    const Array v = randomArray({1, 1, 600, 16}, Dtype::float32, 41);
    const Array out = fast::scaledDotProductAttention(q, k, v, 1.0f);
    // The tolerance is looser than elsewhere because float32 values near 10000 are about 0.001
    // apart, and that rounding of the scores carries over into the weights.
    expectClose(hostValues(out), referenceAttention(q, k, v, 1.0, MaskKind::none, std::nullopt), 5e-3, "large scores");
}

TEST_P(FastAttentionTargetTests, QueriesWithoutVisibleKeysGiveZerosNotNaN) {
    // More queries than keys under the causal band: the first two queries see no key at all.
    const Array q = randomArray({1, 2, 5, 8}, Dtype::float32, 50);
    // Three keys for five queries, so row l sees keys up to l - 2, and row 2 is the first to see
    // one.
    const Array k = randomArray({1, 2, 3, 8}, Dtype::float32, 51);
    const Array v = randomArray({1, 2, 3, 8}, Dtype::float32, 52);
    const Array causal = fast::scaledDotProductAttention(q, k, v, 0.3f, fast::AttentionMask::causal());
    expectClose(hostValues(causal), referenceAttention(q, k, v, 0.3, MaskKind::causal, std::nullopt), 1e-5,
                "causal with fewer keys");
    // Rows 0 and 1 of both heads, 2 * 2 * 8 = 32 values, must be exactly zero and not merely
    // small.
    EXPECT_EQ(hostValues(slice(causal, {0, 0, 0, 0}, {1, 2, 2, 8})), std::vector<double>(32, 0.0));

    // A decode step over a long cache (split over threads) with every key masked, by Boolean and by −∞.
    const Array qd = randomArray({1, 4, 1, 64}, Dtype::float32, 53);
    const Array kd = randomArray({1, 1, 3000, 64}, Dtype::float32, 54);
    const Array vd = randomArray({1, 1, 3000, 64}, Dtype::float32, 55);
    // The mask broadcasts over the four query heads, so all 4 * 64 = 256 outputs must be zero.
    const Array hidden = full({1, 1, 1, 3000}, Array(false));
    EXPECT_EQ(hostValues(fast::scaledDotProductAttention(qd, kd, vd, 0.125f, fast::AttentionMask(hidden))),
              std::vector<double>(256, 0.0));
    // The additive way to hide every key. Its shape has only the key axis and must broadcast over
    // batch, heads and rows.
    const Array minusInfinity = full({3000}, Array(-std::numeric_limits<float>::infinity()));
    EXPECT_EQ(hostValues(fast::scaledDotProductAttention(qd, kd, vd, 0.125f, fast::AttentionMask(minusInfinity))),
              std::vector<double>(256, 0.0));
    // Only the last key of a long cache is visible: the output is that key's value.
    const Array onlyLast = equal(arange(3000), Array(2999));
    // One visible key gets weight 1 after the softmax. The four query heads share a single value
    // head, so its last row is tiled four times to form the expected output.
    expectClose(hostValues(fast::scaledDotProductAttention(qd, kd, vd, 0.125f, fast::AttentionMask(onlyLast))),
                hostValues(tile(slice(vd, {0, 0, 2999, 0}, {1, 1, 3000, 64}), {1, 4, 1, 1})), 1e-6, "one visible key");
}

// Inside a region the keys are split by their count: one item of 300 keys, and several merged ones over 1100
// keys read in place from a cache's buffer (with a Boolean mask); every thread count gives the same values.
TEST_P(FastAttentionTargetTests, RegionAttentionMatchesReferenceOnAnyThreadCount) {
    struct Case {
        const char* name;
        std::int64_t keys;
        bool masked;
    };
    for (const Case c : {Case{"one split", 300, false}, Case{"three splits, masked", 1100, true}}) {
        for (Dtype dtype : {Dtype::float32, Dtype::bfloat16}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::string(dtypeName(dtype)));
            const Array q = randomArray({1, 8, 1, 64}, dtype, 70);
            // The buffer has room for 1280 keys and the slice keeps the first 300 or 1100, so the
            // two key heads lie further apart than the visible keys need.
            const Array k = sliceAxis(randomArray({1, 2, 1280, 64}, dtype, 71), 2, 0, c.keys);
            const Array v = sliceAxis(randomArray({1, 2, 1280, 64}, dtype, 72), 2, 0, c.keys);
            const std::optional<Array> mask =
                c.masked ? std::optional(greater(randomArray({1, 1, 1, c.keys}, Dtype::float32, 73), Array(-0.5f)))
                         : std::nullopt;
            std::vector<std::vector<double>> outputs;
            // Each thread count starts with a new pool, a new attention object and a new output,
            // so no state carries over between the runs being compared.
            for (std::size_t threads : {1, 3, 8}) {
                ThreadPool pool(threads);
                fast::RegionAttention attention;
                const Array out = Array::empty(q.shape(), dtype);
                // Must come before the region runs, as it binds the inputs, the scale, the mask
                // and the output array. The output has the queries' shape because the values are
                // as wide as the queries, 64.
                attention.prepare(q, k, v, 0.125f, fast::AttentionMask(mask), out);
                // Twice, as a model step reuses it: the second call finds the partials in place.
                for (int call = 0; call < 2; ++call) {
                    pool.parallelRegion([&](ThreadPool::Region& region) { attention(region); });
                }
                // Read after the second call, so the values compared are those of the reused
                // object.
                outputs.push_back(hostValues(out));
            }
            expectClose(outputs.front(),
                        referenceAttention(q, k, v, 0.125, c.masked ? MaskKind::boolean : MaskKind::none, mask),
                        storageTolerance(dtype) * 2 + 1e-5, c.name);
            // Exact equality across 1, 3 and 8 threads: how the work is split and the order in
            // which partial results are merged must not depend on the pool size, as float sums
            // change with their order.
            EXPECT_EQ(outputs[0], outputs[1]);
            EXPECT_EQ(outputs[0], outputs[2]);
        }
    }
}

// Keys too few to split part each group's query heads over the threads; every row keeps the bits it has when
// one thread takes the whole group. Group sizes of eight (parted 2, 4 or 8 ways) and three (by three).
TEST_P(FastAttentionTargetTests, ShortContextDecodeGivesTheSameBitsOnAnyThreadCount) {
    struct Case {
        const char* name;
        std::int64_t heads, kvHeads, keys;
        bool masked;
    };
    // Heads divided by key/value heads give the group size: 16 / 2 = 8 and 6 / 2 = 3.
    for (const Case c : {Case{"eight heads a group", 16, 2, 60, false}, Case{"eight heads a group, masked", 16, 2, 200, true},
                         Case{"three heads a group", 6, 2, 17, false}}) {
        for (Dtype dtype : {Dtype::float32, Dtype::bfloat16}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::string(dtypeName(dtype)));
            // Drawn as [1, 1, heads, 256], then the middle axes are swapped to give one query row
            // per head.
            const Array q = transpose(randomArray({1, 1, c.heads, 256}, dtype, 80), {0, 2, 1, 3});
            const Array k = randomArray({1, c.kvHeads, c.keys, 256}, dtype, 81);
            const Array v = randomArray({1, c.kvHeads, c.keys, 256}, dtype, 82);
            const std::optional<Array> mask =
                c.masked ? std::optional(greater(randomArray({1, 1, 1, c.keys}, Dtype::float32, 83), Array(-0.5f)))
                         : std::nullopt;
            // One thread comes first because its output is the baseline: it is checked against the
            // reference, and the others must then equal it bit for bit.
            const std::vector<std::size_t> threadCounts{1, 2, 3, 8};
            std::vector<std::vector<double>> outputs;
            for (std::size_t threads : threadCounts) {
                ThreadPool pool(threads);
                Stream stream(960 + static_cast<int>(threads), Device::cpu(), pool);
                // The values are copied out inside the loop body, while the pool and stream that
                // serve the call still exist. The scale 0.0625 is 1 / sqrt(256).
                outputs.push_back(hostValues(
                    fast::scaledDotProductAttention(q, k, v, 0.0625f, fast::AttentionMask(mask), stream)));
            }
            expectClose(outputs.front(),
                        referenceAttention(q, k, v, 0.0625, c.masked ? MaskKind::boolean : MaskKind::none, mask),
                        storageTolerance(dtype) * 2 + 1e-5, c.name);
            for (std::size_t i = 1; i < outputs.size(); ++i) {
                EXPECT_EQ(outputs[0], outputs[i]) << threadCounts[i] << " threads";
            }
        }
    }
}

TEST(FastAttentionTests, RegionAttentionRefusesAnOutputOfAnotherShapeOrType) {
    fast::RegionAttention attention;
    const Array q = ones({1, 4, 1, 8}), k = ones({1, 2, 5, 8});
    // Each call has a single thing wrong with the output: two query rows where the queries have
    // one, then another element type, and last a slice of a wider array, which has the right shape
    // and type but is not contiguous.
    EXPECT_THROW(attention.prepare(q, k, k, 1.0f, {}, Array::empty({1, 4, 2, 8}, Dtype::float32)), InvalidArgument);
    EXPECT_THROW(attention.prepare(q, k, k, 1.0f, {}, Array::empty({1, 4, 1, 8}, Dtype::bfloat16)), InvalidArgument);
    EXPECT_THROW(attention.prepare(q, k, k, 1.0f, {}, sliceAxis(Array::empty({1, 4, 1, 16}, Dtype::float32), 3, 0, 8)),
                 InvalidArgument);
    ThreadPool pool(2);
    // No prepare has succeeded on this object, so running it must throw, and the exception must
    // reach the caller of parallelRegion.
    EXPECT_THROW(pool.parallelRegion([&](ThreadPool::Region& region) { attention(region); }), std::logic_error);
}

TEST(FastAttentionTests, EmptyKeysGiveZerosAndBadArgumentsAreRefused) {
    const Array q = ones({1, 4, 2, 8});
    // With zero keys there is nothing to average, so all 4 * 2 * 8 = 64 outputs are zero, as for a
    // fully masked row.
    EXPECT_EQ(hostValues(fast::scaledDotProductAttention(q, zeros({1, 2, 0, 8}), zeros({1, 2, 0, 8}), 1.0f)),
              std::vector<double>(64, 0.0));
    const Array k = ones({1, 2, 5, 8});
    // Three query heads cannot be shared out evenly over two key heads.
    EXPECT_THROW(fast::scaledDotProductAttention(ones({1, 3, 2, 8}), k, k, 1.0f), InvalidArgument);
    EXPECT_THROW(fast::scaledDotProductAttention(q, ones({1, 2, 5, 7}), k, 1.0f), InvalidArgument);
    // The values hold 4 entries where the keys have 5; the call above it mismatches the key width
    // instead, 7 against 8.
    EXPECT_THROW(fast::scaledDotProductAttention(q, k, ones({1, 2, 4, 8}), 1.0f), InvalidArgument);
    EXPECT_THROW(fast::scaledDotProductAttention(ones({4, 2, 8}), k, k, 1.0f), InvalidArgument);
    // A mask with 3 rows cannot broadcast to the 2 query rows.
    EXPECT_THROW(fast::scaledDotProductAttention(q, k, k, 1.0f, fast::AttentionMask(ones({1, 1, 3, 5}))), InvalidArgument);
    // The shape [2, 5] would broadcast, so it is the int32 type that is refused: a mask is either
    // Boolean or floating-point.
    EXPECT_THROW(fast::scaledDotProductAttention(q, k, k, 1.0f, fast::AttentionMask(ones({2, 5}, Dtype::int32))),
                 InvalidArgument);
    EXPECT_THROW(fast::scaledDotProductAttention(ones({1, 4, 2, 8}, Dtype::int32), k, k, 1.0f), InvalidArgument);
}

// Without this line the TEST_P cases would have no parameter values to run with. The plain TEST
// cases do not depend on it.
INSTANTIATE_TEST_SUITE_P(Targets, FastAttentionTargetTests, ::testing::ValuesIn(hwy::SupportedAndGeneratedTargets()),
                         kerneltest::simdTargetName);

} // namespace
} // namespace tensor
