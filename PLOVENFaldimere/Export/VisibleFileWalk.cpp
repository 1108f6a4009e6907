#include "PLOVENFaldimere/Export/VisibleFileWalk.hpp"

#include <system_error>

namespace ploven {
namespace fs = std::filesystem;

VisibleFileWalk walkVisibleFiles(const fs::path& folder, const std::function<void(const fs::path&)>& visit) {
    std::error_code error;
    fs::recursive_directory_iterator entries(folder, fs::directory_options::none, error);
    if (error) return VisibleFileWalk::couldNotStart;
    for (const fs::recursive_directory_iterator end; entries != end; entries.increment(error)) {
        if (error) return VisibleFileWalk::cutShort;
        const fs::directory_entry& entry = *entries;
        if (entry.path().filename().string().starts_with('.')) {
            entries.disable_recursion_pending();
            continue;
        }
        std::error_code statusError;
        const fs::file_type type = entry.symlink_status(statusError).type();
        if (statusError || (type != fs::file_type::regular && type != fs::file_type::symlink)) continue;
        visit(entry.path().lexically_normal());
    }
    return error ? VisibleFileWalk::cutShort : VisibleFileWalk::complete;
}

}  // namespace ploven
