#include "Libraries/LM/ModelConfiguration.hpp"

namespace lm {

ModelConfiguration::ModelConfiguration(std::filesystem::path directory, std::string name)
    : directory(std::move(directory)), name(std::move(name)) {
    if (this->name.empty()) {
        this->name = this->directory.filename().string();
    }
}

} // namespace lm
