/*
 * Locates a model's folder, accepts it only when its installation record names the expected model,
 * repository and revision, and reads the context window from its configuration. The record check
 * reports failure by throwing `EngineError`, whereas the configuration readers return an absent
 * value that the caller must test. Nothing is cached, so each call reads the disk again.
 */
#include "PLOVENDORUravuza/Engine/EngineModelStore.hpp"

#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENDORUravuza/Engine/EngineError.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace ploven::EngineModelStore {

namespace {

// Absent means the file could not be opened or read. An empty file gives an empty string, which
// later fails as JSON.
std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return std::nullopt;
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    if (stream.bad()) return std::nullopt;
    return std::move(bytes).str();
}

// Zero, negative numbers and values too large for the result are absent. Fractions are cut off:
// 4096.7 gives 4096, while 0.5 becomes 0 and is absent.
std::optional<std::int64_t> positiveInteger(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return std::nullopt;
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value == 0 || value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    if (found->is_number_integer()) {
        const auto value = found->get<std::int64_t>();
        return value > 0 ? std::optional(value) : std::nullopt;
    }
    const double value = std::trunc(found->get<double>());
    // The negated comparison also refuses NaN. The upper bound stays below 2^63, about 9.223e18,
    // where the cast would be undefined.
    if (!(value >= 1) || value >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

}  // namespace

std::filesystem::path modelFolder(const std::string& modelID) {
    return Locations::dataRoot() / "PLOVEN" / "Models" / modelID;
}

std::filesystem::path validatedModelDirectory(const std::string& modelID, const std::string& repository,
                                              const std::string& revision) {
    const std::filesystem::path folder = modelFolder(modelID);
    const std::filesystem::path record = folder / installationRecordName;
    std::error_code error;
    // The link itself is examined, so a dangling one counts as present and ends as an invalid
    // record, not a missing one.
    if (!std::filesystem::exists(std::filesystem::symlink_status(record, error))) {
        throw EngineError(EngineError::Code::installationRecordMissing);
    }
    const auto text = readFile(record);
    // An unreadable file and broken JSON both become a discarded value, which the object test
    // below refuses.
    const auto json = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json(nlohmann::json::value_t::discarded);
    const auto field = [&](const char* key) -> const nlohmann::json* {
        const auto found = json.find(key);
        return found == json.end() ? nullptr : &*found;
    };
    if (!json.is_object()) throw EngineError(EngineError::Code::installationRecordInvalid);
    const auto* schemaVersion = field("schemaVersion");
    const auto* recordModelID = field("modelID");
    const auto* recordRepository = field("repository");
    const auto* recordRevision = field("revision");
    // Types are tested before `get`, which would otherwise throw the JSON library's own exception.
    if (!schemaVersion || !schemaVersion->is_number_integer() || !recordModelID || !recordModelID->is_string() ||
        !recordRepository || !recordRepository->is_string() || !recordRevision || !recordRevision->is_string()) {
        throw EngineError(EngineError::Code::installationRecordInvalid);
    }
    if (schemaVersion->get<std::int64_t>() != 1 || recordModelID->get<std::string>() != modelID ||
        recordRepository->get<std::string>() != repository) {
        throw EngineError(EngineError::Code::installationRecordInvalid);
    }
    // Compared last, so a revision mismatch means the record is well formed and names the right
    // model and repository.
    if (recordRevision->get<std::string>() != revision) throw EngineError(EngineError::Code::revisionMismatch);
    return folder;
}

std::optional<std::string> configurationBytes(const std::filesystem::path& folder) {
    return readFile(folder / "config.json");
}

std::optional<std::int64_t> contextWindowTokens(const std::filesystem::path& folder) {
    const auto text = configurationBytes(folder);
    if (!text) return std::nullopt;
    const auto root = nlohmann::json::parse(*text, nullptr, false);
    if (!root.is_object()) return std::nullopt;
    // The nested value is used when the top one is missing or unusable: 0 at the top and 131072 in
    // `text_config` gives 131072.
    if (const auto top = positiveInteger(root, "max_position_embeddings")) return top;
    const auto textConfig = root.find("text_config");
    if (textConfig != root.end() && textConfig->is_object()) return positiveInteger(*textConfig, "max_position_embeddings");
    return std::nullopt;
}

}  // namespace ploven::EngineModelStore
