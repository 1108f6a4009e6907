#pragma once

#include <filesystem>
#include <optional>

namespace ploven {

// The root of the application's managed attachment storage, which the import writes, the
// inference service reads and restore and export use: the layout below it is a file format of the
// whole system.
class PLOVENManagedAttachmentStorage {
public:
    // The override itself when one is given. Otherwise "PLOVENFaldimere" in the data root (the
    // platform's place for application data); `create` creates the data root when it is missing,
    // never the "PLOVENFaldimere" folder. A failure to create it is thrown.
    static std::filesystem::path applicationRoot(const std::optional<std::filesystem::path>& applicationSupportOverride,
                                                 bool create);
};

}  // namespace ploven
