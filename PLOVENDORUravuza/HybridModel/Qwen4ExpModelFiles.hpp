#pragma once

// The files of one installed hybrid model folder, opened by name. Names come from the folder's own
// files (the shard names of the index), so each must be one path component: no "/", no "." or "..",
// no NUL. A file is opened beneath the folder without following any symbolic link and must be a
// regular file. When the folder has passed the integrity check, the check's own opener is given here,
// so that a file swapped or changed after it was hashed is refused.

#include "PLOVENCore/Foundation/FileDescriptor.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

class Qwen4ExpModelFiles {
public:
    // A read-only descriptor of the file, or one holding -1 with errno set; it may throw its own
    // refusal instead.
    using Opener = std::function<FileDescriptor(std::string_view name)>;

    // Files opened beneath `directory`; implicit, so that a loader can be given the folder itself.
    Qwen4ExpModelFiles(std::filesystem::path directory);
    Qwen4ExpModelFiles(std::filesystem::path directory, Opener opener);

    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path location(std::string_view name) const { return directory_ / std::string(name); }

    // A read-only descriptor of the regular file `name`, or -1 with errno set: EINVAL for a name that
    // is not one component or a file that is not regular, ELOOP for a symbolic link, ENOENT for a
    // missing file. The opener's own refusals pass unchanged.
    FileDescriptor open(std::string_view name) const;
    // The whole file, or nothing with errno set.
    std::optional<std::string> read(std::string_view name) const;

    static bool isSingleComponent(std::string_view name);

private:
    std::filesystem::path directory_;
    Opener opener_;
};

}  // namespace ploven
