#pragma once

#include <stdexcept>
#include <string>

namespace lm {

// A model folder that cannot be loaded: a missing or malformed file, an unknown model type, weights that do not
// fit the model. The message names the file and, where there is one, the key.
class ModelLoadingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace lm
