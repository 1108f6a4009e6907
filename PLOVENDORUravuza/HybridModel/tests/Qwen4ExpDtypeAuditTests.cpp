/*
 * Pins the value that switches the dtype audit on and the exact text of its report lines. Which
 * layers were already reported is static state that outlives a test, so the report test resets it
 * before its first call, between calls and at the end.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpDtypeAudit.hpp"

#include "Libraries/LM/ArraysCache.hpp"
#include "Libraries/Tensor/Tensor.hpp"

#include <gtest/gtest.h>

namespace ploven {
namespace qwen4_exp_dtype_audit_tests {

using tensor::Array;
using tensor::Dtype;

TEST(Qwen4ExpDtypeAudit, OnlyExactlyOneEnables) {
    EXPECT_FALSE(Qwen4ExpDtypeAudit::enables(nullptr));
    for (const char* value : {"", "0", "true", "01", " 1"}) {
        EXPECT_FALSE(Qwen4ExpDtypeAudit::enables(value)) << value;
    }
    EXPECT_TRUE(Qwen4ExpDtypeAudit::enables("1"));
}

TEST(Qwen4ExpDtypeAudit, ReportsEachLayerOnceAndFlagsLeaks) {
    Qwen4ExpDtypeAudit::reset();
    const Array narrow = tensor::zeros({1, 2}, Dtype::bfloat16);
    lm::ArraysCache cache(2);
    cache.set(0, narrow);
    cache.set(1, tensor::zeros({1, 2}, Dtype::float32));

    EXPECT_EQ(Qwen4ExpDtypeAudit::report(7, "GDN", narrow, narrow, cache),
              "DTYPE-AUDIT couche  7 GDN · entrée bfloat16 · sortie bfloat16 · cache [bfloat16,float32]");
    // The layer index alone decides what counts as a repeat: the label changed from GDN to QSA,
    // yet layer 7 stays silent until the reset.
    EXPECT_EQ(Qwen4ExpDtypeAudit::report(7, "QSA", narrow, narrow, cache), std::nullopt);
    Qwen4ExpDtypeAudit::reset();
    // The same arrays now carry the leak mark: a float32 cache slot is accepted for GDN but not
    // for QSA.
    EXPECT_EQ(Qwen4ExpDtypeAudit::report(7, "QSA", narrow, narrow, cache),
              "DTYPE-AUDIT couche  7 QSA · entrée bfloat16 · sortie bfloat16 · cache [bfloat16,float32]   <-- FUITE ?");
    // Here the float32 output alone raises the mark, since the cache has no filled slot and prints
    // as empty brackets.
    const auto leak = Qwen4ExpDtypeAudit::report(12, "GDN", narrow, tensor::zeros({1}), lm::ArraysCache(2));
    EXPECT_EQ(leak, "DTYPE-AUDIT couche 12 GDN · entrée bfloat16 · sortie float32 · cache []   <-- FUITE ?");
    Qwen4ExpDtypeAudit::reset();
}

}  // namespace qwen4_exp_dtype_audit_tests
}  // namespace ploven
