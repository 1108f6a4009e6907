#pragma once

#include "Libraries/LM/Loading/LoadableModel.hpp"

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace lm {

// Throws ModelLoadingError naming `fileName` and the key for a configuration the family cannot build.
std::shared_ptr<LoadableModel> makeQwen2Model(const nlohmann::json& configuration, const std::string& fileName);

} // namespace lm
