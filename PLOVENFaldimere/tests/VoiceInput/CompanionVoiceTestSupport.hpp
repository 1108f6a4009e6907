#pragma once

// A recognition driver for the voice's tests, and what they share.

#include "PLOVENFaldimere/VoiceInput/CompanionVoiceInputDriving.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ploven::companionVoiceTesting {

// A recogniser the test speaks through: its start and finish complete at once unless told to fail,
// and finish delivers `finalText` as the run's last transcript first.
class ScriptedDriver final : public CompanionVoiceInputDriving {
public:
    QCoro::Task<void> start(std::string localeIdentifier, EventHandler events) override {
        ++starts;
        locale = localeIdentifier;
        handler = std::move(events);
        if (startError) throw CompanionVoiceInputUserFacingError(*startError);
        co_return;
    }
    QCoro::Task<void> finish() override {
        if (finalText && handler) handler(CompanionVoiceInputEvent::transcript(*finalText));
        if (finishError) throw std::runtime_error(*finishError);
        co_return;
    }
    QCoro::Task<std::vector<std::string>> supportedLocaleIdentifiers() override { co_return std::vector<std::string>{"en-US"}; }
    void cancel() override { ++cancels; }

    void say(const CompanionVoiceInputEvent& event) const { handler(event); }

    int starts = 0;
    int cancels = 0;
    std::string locale;
    EventHandler handler;
    std::optional<std::string> startError;
    std::optional<std::string> finishError;
    std::optional<std::string> finalText;
};

}  // namespace ploven::companionVoiceTesting
