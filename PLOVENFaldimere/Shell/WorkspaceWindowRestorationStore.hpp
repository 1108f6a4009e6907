#pragma once

// Which session the primary window shows and which sessions have detached windows open, kept in the
// user defaults across launches. A missing, unreadable or foreign-version value reads as the default
// snapshot; a failed write leaves the previous value in place.

#include "PLOVENCore/Foundation/UUID.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ploven {

class UserDefaults;

struct WorkspaceWindowRestorationSnapshot {
    std::int64_t schemaVersion = 1;
    std::optional<UUID> primarySelectedSessionID;
    std::vector<UUID> detachedSessionIDs;

    // De-duplicated detached sessions, sorted by their upper-case text.
    WorkspaceWindowRestorationSnapshot normalized() const;
    // Keeps the primary selection and the detached sessions that still exist; a primary that no
    // longer does gives way to the fallback when that exists.
    WorkspaceWindowRestorationSnapshot reconciling(const std::set<UUID>& validSessionIDs,
                                                   const std::optional<UUID>& fallbackPrimarySessionID) const;

    // Compact JSON; the primary key is absent when there is no primary selection.
    std::string encoded() const;
    // None for anything but an object with an integer "schemaVersion" and a UUID array
    // "detachedSessionIDs".
    static std::optional<WorkspaceWindowRestorationSnapshot> decoded(std::string_view json);

    friend bool operator==(const WorkspaceWindowRestorationSnapshot&, const WorkspaceWindowRestorationSnapshot&) = default;
};

class WorkspaceWindowRestorationStore {
public:
    static constexpr std::string_view defaultKey = "PLOVENWorkspaceWindowRestorationV1";

    // The store must outlive this object.
    WorkspaceWindowRestorationStore(UserDefaults& defaults, std::string key = std::string(defaultKey));

    WorkspaceWindowRestorationSnapshot load() const;
    void save(const WorkspaceWindowRestorationSnapshot& snapshot);

private:
    UserDefaults& defaults_;
    std::string key_;
};

}  // namespace ploven
