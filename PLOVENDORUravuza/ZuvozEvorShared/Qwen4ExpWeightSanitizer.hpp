#pragma once

// Pure functions over the hybrid text model's checkpoint tensor names: the names both checkpoint kinds
// use are brought to the one form the model's modules use ("language_model.model." + module path),
// rotary-frequency tables are dropped, a +1 shift some checkpoints store in zero-centred norm weights
// is detected and removed, and an index can be checked for the tensor families the model needs.

#include "Libraries/Tensor/Array.hpp"

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ploven {

class Qwen4ExpWeightSanitizerError : public std::runtime_error {
public:
    // `key` names the missing tensor or tensor family.
    static Qwen4ExpWeightSanitizerError missingRequiredKey(const std::string& key);

    const std::string& key() const { return key_; }
    friend bool operator==(const Qwen4ExpWeightSanitizerError& a, const Qwen4ExpWeightSanitizerError& b) {
        return a.key_ == b.key_;
    }

private:
    explicit Qwen4ExpWeightSanitizerError(const std::string& key);
    std::string key_;
};

namespace Qwen4ExpWeightSanitizer {

// The module key of a checkpoint name, or nothing for a tensor to leave out (rotary tables, an empty
// name). Never fails.
std::optional<std::string> normalize(std::string_view name);

// Whether the name ends with one of the zero-centred norm-weight suffixes ("hc_norm.weight",
// "q_norm.weight", ...).
bool isShiftedZeroCenteredNormKey(std::string_view name);

// When the first name (in sorted order) ending in "hc_norm.weight" has a mean above 0.5, the norm
// weights were stored shifted by +1: every norm weight is lowered by 1, keeping its dtype, and
// `applied` is true. Otherwise the weights come back unchanged.
struct CorrectedWeights {
    std::map<std::string, tensor::Array> weights;
    bool applied = false;
};
CorrectedWeights correctShiftedZeroCenteredNormWeights(std::map<std::string, tensor::Array> weights);

// Throws missingRequiredKey for the first family the names lack: the embedding table, the linear
// attention's input projection, the hyper-connection mixer, the n-gram shards.
void validateIndexKeys(const std::vector<std::string>& names);

}  // namespace Qwen4ExpWeightSanitizer

}  // namespace ploven
