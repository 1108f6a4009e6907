#pragma once

#include <filesystem>

namespace platform::test {

// The programs and files a test starts or reads are named relative to the test executable's own folder,
// so that its units compile to the same text in every clone and one clone's compiler cache serves another.
inline std::filesystem::path buildTreePath(const char* relativeToExecutable) {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / relativeToExecutable).lexically_normal();
}

}  // namespace platform::test
