/*
 * Chooses the folder under which managed attachments live: the caller's override, or a fixed name
 * in the data root.
 */
#include "PLOVENFaldimere/Attachments/PLOVENManagedAttachmentStorage.hpp"

#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/Locations.hpp"

namespace ploven {

std::filesystem::path PLOVENManagedAttachmentStorage::applicationRoot(
    const std::optional<std::filesystem::path>& applicationSupportOverride, bool create) {
    // An override returns before `create` is looked at, so nothing is created for it.
    if (applicationSupportOverride) return *applicationSupportOverride;
    const std::filesystem::path dataRoot = Locations::dataRoot();
    if (create) createDirectories(dataRoot);
    return dataRoot / "PLOVENFaldimere";
}

}  // namespace ploven
