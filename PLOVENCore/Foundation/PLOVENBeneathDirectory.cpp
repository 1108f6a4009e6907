#include "PLOVENCore/Foundation/PLOVENBeneathDirectory.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#ifdef SYS_openat2
#include <linux/openat2.h>
#endif

namespace ploven::PLOVENBeneathDirectory {

namespace {

int fail(int error) {
    errno = error;
    return -1;
}

// Closes a descriptor without disturbing the errno of the failure being reported.
void closePreservingErrno(int descriptor) {
    const int saved = errno;
    ::close(descriptor);
    errno = saved;
}

// The components of a relative path with empty and "." ones dropped, or the error that refuses
// it: EXDEV for an absolute path or a ".." component, which could only lead out of (or back into)
// the directory, and EINVAL for a NUL, which the system calls would silently cut the path at.
int splitComponents(std::string_view path, std::vector<std::string>& components) {
    if (path.find('\0') != std::string_view::npos) return EINVAL;
    if (path.starts_with('/')) return EXDEV;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view component = path.substr(0, slash);
        if (component == "..") return EXDEV;
        if (!component.empty() && component != ".") components.emplace_back(component);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return 0;
}

}  // namespace

int openBeneath(int directory, std::string_view relativePath, int flags) {
    // Refused up front so that both resolvers agree on every path.
    std::vector<std::string> components;
    if (const int error = splitComponents(relativePath, components); error != 0) return fail(error);
#ifdef SYS_openat2
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const std::string path(relativePath);
    long descriptor;
    do {
        descriptor = ::syscall(SYS_openat2, directory, path.c_str(), &how, sizeof how);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor >= 0 || errno != ENOSYS) return static_cast<int>(descriptor);
#endif
    return openBeneathByComponents(directory, relativePath, flags);
}

int openBeneathByComponents(int directory, std::string_view relativePath, int flags) {
    if (relativePath.empty()) return fail(ENOENT);
    std::vector<std::string> components;
    if (const int error = splitComponents(relativePath, components); error != 0) return fail(error);
    if (components.empty()) components.emplace_back(".");

    int current = directory;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        // With O_DIRECTORY and O_NOFOLLOW a symbolic link in place of a folder fails with ENOTDIR.
        const int next = ::openat(current, components[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (current != directory) closePreservingErrno(current);
        if (next < 0) return -1;
        current = next;
    }
    int descriptor;
    do {
        descriptor = ::openat(current, components.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (current != directory) closePreservingErrno(current);
    if (descriptor < 0) return -1;

    // O_PATH with O_NOFOLLOW opens a final symbolic link itself instead of failing.
    struct stat status {};
    if ((flags & O_PATH) != 0 && (::fstat(descriptor, &status) != 0 || S_ISLNK(status.st_mode))) {
        const int error = S_ISLNK(status.st_mode) ? ELOOP : errno;
        ::close(descriptor);
        return fail(error);
    }
    return descriptor;
}

int lstatBeneath(int directory, std::string_view relativePath, struct stat& status) {
    if (relativePath.find('\0') != std::string_view::npos) return fail(EINVAL);
    if (relativePath.starts_with('/')) return fail(EXDEV);
    const std::size_t slash = relativePath.find_last_of('/');
    const std::string leaf(slash == std::string_view::npos ? relativePath : relativePath.substr(slash + 1));
    if (leaf == "..") return fail(EXDEV);
    if (slash == std::string_view::npos) return ::fstatat(directory, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW);

    const int parent = openBeneath(directory, relativePath.substr(0, slash), O_PATH | O_DIRECTORY);
    if (parent < 0) return -1;
    const int result = ::fstatat(parent, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW);
    closePreservingErrno(parent);
    return result;
}

}  // namespace ploven::PLOVENBeneathDirectory
