#include "PLOVENCore/MemoryAdmission/SharedModelLoadCoordinator.hpp"

namespace ploven {

// Runs at most one operation per model at a time. Callers for the revision in flight share its
// outcome, including its exception; others wait and look again. The mutex guards only the map and
// is not held while the operation runs, but an operation that calls `perform` for its own model
// would wait for itself.
void SharedModelLoadCoordinator::perform(const std::string& modelID, const std::string& revision,
                                         const Operation& operation) {
    std::unique_lock lock(mutex_);
    while (true) {
        const auto found = inFlight_.find(modelID);
        if (found == inFlight_.end()) break;
        // The shared pointer keeps the load alive after its runner erases the map entry.
        const std::shared_ptr<Load> load = found->second;
        lock.unlock();
        if (load->revision == revision) {
            load->outcome.get();
            return;
        }
        // Another revision is loading: its outcome is not ours.
        load->outcome.wait();
        lock.lock();
    }

    std::promise<void> promise;
    const auto load = std::make_shared<Load>(Load{.revision = revision, .outcome = promise.get_future().share()});
    inFlight_.emplace(modelID, load);
    lock.unlock();

    std::exception_ptr failure;
    try {
        operation();
        promise.set_value();
    } catch (...) {
        failure = std::current_exception();
        promise.set_exception(failure);
    }
    lock.lock();
    // Erased after the outcome is set, so a caller finding the entry always gets a result; later
    // calls load afresh, also after a failure.
    inFlight_.erase(modelID);
    lock.unlock();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace ploven
