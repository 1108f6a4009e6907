#pragma once

// The setup assistant's stored progress (version 2) and the reading of the one earlier form, whose
// "didPresentAutomatically" is dropped.

#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupStep.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ploven {

struct PLOVENSetupPersistentState {
    static constexpr std::string_view defaultsKey = "PLOVENSetupAssistantState";
    static constexpr std::int64_t currentSchemaVersion = 2;

    std::int64_t schemaVersion = currentSchemaVersion;
    bool isCompleted = false;
    bool suppressesAutomaticPresentation = false;
    PLOVENSetupStep lastStep = PLOVENSetupStep::welcome;

    static PLOVENSetupPersistentState initial() { return {}; }

    // {"schemaVersion", "isCompleted", "suppressesAutomaticPresentation", "lastStep"}, compact.
    std::vector<std::uint8_t> encoded() const;
    // The state a stored entry holds, and whether it was the earlier form (which is then to be
    // written again). None when neither form decodes with its own version number.
    struct Loaded;
    static std::optional<Loaded> decode(const std::vector<std::uint8_t>& bytes);

    friend bool operator==(const PLOVENSetupPersistentState&, const PLOVENSetupPersistentState&) = default;
};

struct PLOVENSetupPersistentState::Loaded {
    PLOVENSetupPersistentState state;
    bool migrated = false;
};

}  // namespace ploven
