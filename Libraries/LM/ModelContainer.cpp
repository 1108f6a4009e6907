#include "Libraries/LM/ModelContainer.hpp"

namespace lm {

ModelContainer::ModelContainer(ModelContext context) : context_(std::move(context)) {}

void ModelContainer::setProcessor(std::shared_ptr<UserInputProcessor> processor) {
    std::lock_guard lock(mutex_);
    context_.processor = std::move(processor);
}

ModelConfiguration ModelContainer::configuration() const {
    std::lock_guard lock(mutex_);
    return context_.configuration;
}

} // namespace lm
