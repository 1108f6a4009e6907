#pragma once

// A language model whose weights come from a checkpoint: a module tree whose dotted parameter paths are the
// checkpoint's tensor names, after the family's sanitiser has renamed or dropped what it does not use.

#include "Libraries/LM/LanguageModel.hpp"
#include "Libraries/NN/Module.hpp"

#include <map>
#include <string>

namespace lm {

using Weights = std::map<std::string, tensor::Array>;

class LoadableModel : public LanguageModel, public nn::Module {
public:
    // The checkpoint's tensors under this model's names; the default keeps them as they are.
    virtual Weights sanitize(Weights weights) const { return weights; }
};

} // namespace lm
