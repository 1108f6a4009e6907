#pragma once

// A language model whose weights come from a checkpoint: a module tree whose dotted parameter paths are the
// checkpoint's tensor names, after the family's sanitiser has renamed or dropped what it does not use.

#include "Libraries/LM/LanguageModel.hpp"
#include "Libraries/NN/Module.hpp"

#include <map>
#include <optional>
#include <string>

namespace lm {

using Weights = std::map<std::string, tensor::Array>;

class LoadableModel : public LanguageModel, public nn::Module {
public:
    // The checkpoint's tensors under this model's names; the default keeps them as they are.
    virtual Weights sanitize(Weights weights) const { return weights; }

    // This model's name for a checkpoint's tensor name or module path, as sanitize renames it; nullopt for a
    // name the model drops. The quantisation block's per-layer overrides are keyed by the checkpoint's paths
    // and reach the model's layers through it.
    virtual std::optional<std::string> sanitizedName(const std::string& stored) const { return stored; }
};

} // namespace lm
