#pragma once

// The installed models as the engine finds them: "<data root>/PLOVEN/Models/<model id>", checked against
// the installation record that the application wrote beside the model files, and the context window of
// the folder's "config.json".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ploven::EngineModelStore {

inline constexpr const char* installationRecordName = "PLOVENInstallation.json";

std::filesystem::path modelFolder(const std::string& modelID);

// The model folder once its record names schema version 1, this model, repository and revision; throws
// `EngineError` (installationRecordMissing, installationRecordInvalid, revisionMismatch).
std::filesystem::path validatedModelDirectory(const std::string& modelID, const std::string& repository,
                                              const std::string& revision);

// "max_position_embeddings" of "config.json", else that of its "text_config"; each only when a positive
// integer (a fraction dropped).
std::optional<std::int64_t> contextWindowTokens(const std::filesystem::path& folder);

// The bytes of the folder's "config.json"; absent when it cannot be read.
std::optional<std::string> configurationBytes(const std::filesystem::path& folder);

}  // namespace ploven::EngineModelStore
