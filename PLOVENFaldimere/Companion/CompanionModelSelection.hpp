#pragma once

// The companion's model: whether it may change now, whether its conversation uses it, its first choice,
// applying it to the companion's conversation and the model menu's choice. Over the workspace model's
// sessions and models and the companion's own state. Main thread.

#include "PLOVENFaldimere/CompanionCharacters/CompanionCharacter.hpp"

#include <optional>
#include <string>

namespace ploven {

class CompanionDesktopState;
class WorkspaceModel;

// Why the companion's model may not change now, or none.
std::optional<std::string> companionModelSelectionIssue(const WorkspaceModel& workspace, const CompanionDesktopState& state);
// The companion's own conversation uses its character's usable choice.
bool companionModelIsApplied(const WorkspaceModel& workspace, const CompanionDesktopState& state);
// Stores the preferred session model as the first choice, once per character.
bool initializeCompanionModelIfNeeded(WorkspaceModel& workspace, CompanionDesktopState& state);
// Makes the conversation use the chosen model; true when it does afterwards.
bool applyCompanionModel(WorkspaceModel& workspace, CompanionDesktopState& state);
// The model menu: stores the choice and applies it, putting the earlier choice back when that fails.
bool selectCompanionModel(WorkspaceModel& workspace, const std::optional<CompanionModelChoice>& choice,
                          CompanionCharacter character, CompanionDesktopState& state);
bool selectCompanionModel(WorkspaceModel& workspace, const std::optional<CompanionModelChoice>& choice,
                          CompanionDesktopState& state);

}  // namespace ploven
