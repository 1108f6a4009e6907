/*
 * Turns a snapshot of the open session windows into JSON bytes under one user defaults key and
 * back. Saving normalizes and then encodes; loading decodes, checks the schema version and
 * normalizes again, so both directions give the same order without duplicates. Reconciling is a
 * separate step for the caller, since loading does not know which sessions still exist.
 */
#include "PLOVENFaldimere/Shell/WorkspaceWindowRestorationStore.hpp"

#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace ploven {

WorkspaceWindowRestorationSnapshot WorkspaceWindowRestorationSnapshot::normalized() const {
    WorkspaceWindowRestorationSnapshot result = *this;
    std::vector<std::pair<std::string, UUID>> byText;
    std::set<UUID> seen;
    for (const auto& id : detachedSessionIDs) {
        // Only the first sight of an identifier is kept, and its text is stored beside it so that
        // sorting need not format it at each comparison. Detached sessions B, A, B come out as A,
        // B.
        if (seen.insert(id).second) byText.emplace_back(id.uuidString(), id);
    }
    std::stable_sort(byText.begin(), byText.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    result.detachedSessionIDs.clear();
    for (const auto& entry : byText) result.detachedSessionIDs.push_back(entry.second);
    return result;
}

WorkspaceWindowRestorationSnapshot WorkspaceWindowRestorationSnapshot::reconciling(
    const std::set<UUID>& validSessionIDs, const std::optional<UUID>& fallbackPrimarySessionID) const {
    WorkspaceWindowRestorationSnapshot result = normalized();
    // An absent identifier counts as invalid, so an empty primary selection also gives way to a
    // valid fallback.
    const auto isValid = [&](const std::optional<UUID>& id) { return id && validSessionIDs.contains(*id); };
    // A primary that still exists stays as it is. With valid sessions A and C, primary B, fallback
    // A and detached B, C, the result has primary A and detached C.
    if (isValid(result.primarySelectedSessionID)) {
    } else if (isValid(fallbackPrimarySessionID)) {
        result.primarySelectedSessionID = fallbackPrimarySessionID;
    } else {
        result.primarySelectedSessionID.reset();
    }
    // Detached sessions have no fallback: those that are gone are dropped. One that equals the
    // primary stays in the list.
    std::erase_if(result.detachedSessionIDs, [&](const UUID& id) { return !validSessionIDs.contains(id); });
    return result.normalized();
}

std::string WorkspaceWindowRestorationSnapshot::encoded() const {
    // The ordered variant writes keys in the order of insertion, so the schema version comes
    // first.
    nlohmann::ordered_json json;
    json["schemaVersion"] = schemaVersion;
    if (primarySelectedSessionID) json["primarySelectedSessionID"] = primarySelectedSessionID->uuidString();
    json["detachedSessionIDs"] = nlohmann::ordered_json::array();
    for (const auto& id : detachedSessionIDs) json["detachedSessionIDs"].push_back(id.uuidString());
    return json.dump();
}

std::optional<WorkspaceWindowRestorationSnapshot> WorkspaceWindowRestorationSnapshot::decoded(std::string_view text) {
    // With exceptions turned off, malformed text yields a discarded value, which is no object and
    // so fails the next test.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto version = json.find("schemaVersion");
    const auto detached = json.find("detachedSessionIDs");
    if (version == json.end() || !version->is_number_integer()) return std::nullopt;
    if (detached == json.end() || !detached->is_array()) return std::nullopt;
    WorkspaceWindowRestorationSnapshot snapshot;
    // Any integer version is accepted here; refusing versions other than 1 is left to load().
    snapshot.schemaVersion = version->get<std::int64_t>();
    // A null primary reads the same as a missing key.
    if (const auto primary = json.find("primarySelectedSessionID"); primary != json.end() && !primary->is_null()) {
        if (!primary->is_string()) return std::nullopt;
        snapshot.primarySelectedSessionID = UUID::parse(primary->get<std::string>());
        // Without this test a malformed identifier would pass for "no primary selection" instead
        // of failing the decode.
        if (!snapshot.primarySelectedSessionID) return std::nullopt;
    }
    for (const auto& entry : *detached) {
        if (!entry.is_string()) return std::nullopt;
        const auto id = UUID::parse(entry.get<std::string>());
        // One bad entry rejects the whole snapshot rather than yielding a shortened list.
        if (!id) return std::nullopt;
        snapshot.detachedSessionIDs.push_back(*id);
    }
    return snapshot;
}

WorkspaceWindowRestorationStore::WorkspaceWindowRestorationStore(UserDefaults& defaults, std::string key)
    : defaults_(defaults), key_(std::move(key)) {}

WorkspaceWindowRestorationSnapshot WorkspaceWindowRestorationStore::load() const {
    const auto bytes = defaults_.data(key_);
    if (!bytes) return {};
    const auto snapshot =
        WorkspaceWindowRestorationSnapshot::decoded(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    // A well-formed snapshot of version 2 decodes but ends here as the default: version 1, no
    // primary, no detached sessions.
    if (!snapshot || snapshot->schemaVersion != 1) return {};
    return snapshot->normalized();
}

void WorkspaceWindowRestorationStore::save(const WorkspaceWindowRestorationSnapshot& snapshot) {
    // The schema version is written as the snapshot holds it, and load() reads back only version
    // 1.
    const auto text = snapshot.normalized().encoded();
    defaults_.setData(key_, std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace ploven
