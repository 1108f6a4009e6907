/*
 * Replaces files in one step: folders are created, the bytes go to a temporary sibling that is
 * flushed, and a rename puts it under the final name. The folder is flushed last, because the
 * rename is a change to the folder. Failed system calls become std::system_error carrying their
 * errno.
 */
#include "PLOVENCore/Foundation/AtomicFile.hpp"

#include "PLOVENCore/Foundation/UUID.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ploven {

namespace {

[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throwErrno("open " + folder.string());
    const int result = ::fsync(fd);
    // Saved first, because `close` may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (result != 0) throw std::system_error(error, std::generic_category(), "fsync " + folder.string());
}

// The umask as the kernel reports it, which reading it through umask(2) would briefly change for
// every thread; 022 where the report is missing.
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // For "Umask:" followed by a tab and "0022", `stoul` skips the tab and reads the rest as
        // octal 022.
        if (line.starts_with("Umask:")) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022;
}

}  // namespace

// With umask 022 this gives 0644.
mode_t umaskedFileMode() { return 0666 & ~currentUmask(); }

mode_t umaskedFolderMode() { return 0777 & ~currentUmask(); }

void createDirectories(const std::filesystem::path& folder, mode_t mode) {
    std::filesystem::path current;
    for (const auto& component : folder) {
        current /= component;
        // Tries each prefix in turn: "/a/b" gives "/", "/a", "/a/b". Creating without asking first
        // means a folder made meanwhile by another process is no error.
        if (::mkdir(current.c_str(), mode) == 0) {
            // mkdir applies the umask; the caller asked for this exact mode.
            if (::chmod(current.c_str(), mode) != 0) throwErrno("chmod " + current.string());
        } else if (errno != EEXIST) {
            throwErrno("mkdir " + current.string());
        }
    }
    // EEXIST tells only that the name is taken, possibly by a plain file.
    if (!std::filesystem::is_directory(folder)) {
        throw std::system_error(std::make_error_code(std::errc::not_a_directory), folder.string());
    }
}

void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, mode_t fileMode,
                         mode_t folderMode) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    createDirectories(folder, folderMode);
    // The same folder means the same file system, which `rename` needs.
    const std::filesystem::path temporary =
        folder / ("." + path.filename().string() + "." + UUID::random().uuidString() + ".tmp");
    // O_EXCL makes an existing file of that name an error instead of overwriting it.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, fileMode);
    if (fd < 0) throwErrno("create " + temporary.string());
    // Serves only while `fd` is open, and does not return.
    const auto fail = [&](const std::string& what) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        throw std::system_error(error, std::generic_category(), what);
    };
    // `open` cut the mode by the umask; this sets it exactly, before any content is written.
    if (::fchmod(fd, fileMode) != 0) fail("chmod " + temporary.string());
    std::size_t written = 0;
    // `write` may take fewer bytes than offered: after 4 of 10, the next round offers the 6 from
    // offset 4. Empty input skips the loop and leaves an empty file.
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            fail("write " + temporary.string());
        }
        written += static_cast<std::size_t>(count);
    }
    // Must come before the rename, or a crash could leave the new name on data that never reached
    // the disk.
    if (::fsync(fd) != 0) fail("fsync " + temporary.string());
    // `fail` is not used from here on, as it would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw std::system_error(error, std::generic_category(), "close " + temporary.string());
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw std::system_error(error, std::generic_category(), "rename " + path.string());
    }
    syncFolder(folder);
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view text, mode_t fileMode, mode_t folderMode) {
    writeFileAtomically(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), fileMode,
                        folderMode);
}

}  // namespace ploven
