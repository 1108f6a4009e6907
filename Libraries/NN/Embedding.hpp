#pragma once

// A table of embeddingCount rows of `dimensions` values: weight [embeddingCount, dimensions]. Calling it looks
// rows up by integer ids (result ids.shape + [dimensions]); asLinear multiplies by the table's transpose, the
// output head of models that tie it to the input embedding. Subclasses may store the table differently.

#include "Libraries/NN/Module.hpp"
#include "Libraries/NN/Quantized.hpp"

namespace nn {

class Embedding : public Module, public Quantizable {
public:
    // A zero placeholder (float32).
    Embedding(std::int64_t embeddingCount, std::int64_t dimensions);
    explicit Embedding(Array weight);

    virtual Array operator()(const Array& ids) const;
    // x [..., dimensions] → [..., embeddingCount].
    virtual Array asLinear(const Array& x) const;

    const Array& weight() const { return weight_; }

    std::shared_ptr<Module> toQuantized(int groupSize, int bits, tensor::QuantizationMode mode) const override;

protected:
    Array weight_;
};

} // namespace nn
