/*
 * Holds the setup progress in memory and mirrors it to the defaults store. Each change builds a
 * modified copy of the state, passes it to setState(), which notifies, and then calls persist(),
 * so listeners run before the store is written.
 */
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupAssistantCoordinator.hpp"

namespace ploven {

PLOVENSetupAssistantCoordinator::PLOVENSetupAssistantCoordinator(std::shared_ptr<UserDefaults> defaults, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)) {
    const auto stored = defaults_->data(PLOVENSetupPersistentState::defaultsKey);
    if (!stored) return;
    // A refused entry stays in place until the next write replaces it.
    if (const auto loaded = PLOVENSetupPersistentState::decode(*stored)) {
        // Assigned directly, without a signal: nothing can be connected during construction. When
        // decoding fails, the default state stays in use.
        state_ = loaded->state;
        if (loaded->migrated) persist();
    }
}

void PLOVENSetupAssistantCoordinator::setState(const PLOVENSetupPersistentState& state) {
    if (state == state_) return;
    state_ = state;
    emit stateChanged();
}

void PLOVENSetupAssistantCoordinator::persist() {
    defaults_->setData(PLOVENSetupPersistentState::defaultsKey, state_.encoded());
}

void PLOVENSetupAssistantCoordinator::visit(PLOVENSetupStep step) {
    if (step == state_.lastStep) return;
    PLOVENSetupPersistentState next = state_;
    next.lastStep = step;
    setState(next);
    persist();
}

// Moves the last step to readiness as well, so a later view model starts there.
void PLOVENSetupAssistantCoordinator::complete() {
    PLOVENSetupPersistentState next = state_;
    next.isCompleted = true;
    next.lastStep = PLOVENSetupStep::readiness;
    setState(next);
    persist();
}

void PLOVENSetupAssistantCoordinator::setSuppressesAutomaticPresentation(bool suppresses) {
    if (suppresses == state_.suppressesAutomaticPresentation) return;
    PLOVENSetupPersistentState next = state_;
    next.suppressesAutomaticPresentation = suppresses;
    setState(next);
    persist();
}

QString PLOVENSetupAssistantCoordinator::lastStepText() const {
    // The length is passed explicitly, so the conversion does not depend on a terminating zero.
    return QString::fromUtf8(enumText(state_.lastStep).data(), qsizetype(enumText(state_.lastStep).size()));
}

}  // namespace ploven
