#pragma once

// The thread-safe holder of a loaded model: one caller at a time works with its context. What a caller copies
// out (the shared pointers) stays usable after perform returns: processor and tokenizer are thread-safe, and a
// model runs passes from several threads at once as long as each has its own caches.

#include "Libraries/LM/ModelContext.hpp"

#include <mutex>
#include <type_traits>

namespace lm {

class ModelContainer {
public:
    explicit ModelContainer(ModelContext context);

    // Runs `action` with the context while no other caller holds it; returns what it returns.
    template <class Action>
    auto perform(Action&& action) -> std::invoke_result_t<Action, ModelContext&> {
        std::lock_guard lock(mutex_);
        return std::forward<Action>(action)(context_);
    }

    // Replaces the input processor (adapters that bring their own).
    void setProcessor(std::shared_ptr<UserInputProcessor> processor);
    ModelConfiguration configuration() const;

private:
    mutable std::mutex mutex_;
    ModelContext context_;
};

} // namespace lm
