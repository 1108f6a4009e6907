/*
 * Gives a test a uniquely named folder that lasts as long as its object, with free functions that
 * change or read single files. The folder's methods take paths relative to it and return full
 * ones, which can be passed to the free functions.
 */
#pragma once

// A temporary folder of real files for the attachment, hashing and verification tests.

#include "PLOVENCore/Foundation/UUID.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ploven::testing {

class TemporaryFolder {
public:
    explicit TemporaryFolder(std::string_view prefix)
        : path_(std::filesystem::temp_directory_path() / (std::string(prefix) + "-" + UUID::random().uuidString())) {
        std::filesystem::create_directories(path_);
    }
    ~TemporaryFolder() {
        // Taking an error code keeps a failed removal from throwing out of the destructor, which
        // would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the folder while the other object still uses it.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `contents` to `relativePath`, creating its folders.
    std::filesystem::path write(const std::filesystem::path& relativePath, std::string_view contents) const {
        // Joining with an absolute path would discard the folder, so `relativePath` must be
        // relative.
        const std::filesystem::path file = path_ / relativePath;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        if (!out) throw std::runtime_error("cannot write " + file.string());
        return file;
    }

    // Unlike write, this creates no parent folders. Opening the pipe for reading in blocking mode
    // waits until a writer opens it.
    std::filesystem::path makeFIFO(const std::filesystem::path& relativePath) const {
        const std::filesystem::path fifo = path_ / relativePath;
        if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("cannot make a named pipe");
        return fifo;
    }

private:
    std::filesystem::path path_;
};

// Adds to the end of the file and creates it if it is missing; its folder must exist.
inline void appendTo(const std::filesystem::path& file, std::string_view contents) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return {std::istreambuf_iterator<char>(in), {}};
}

// Sets the modification time to a fixed instant far from now, so that a change is visible even
// where the clock ticks coarsely.
inline void setModificationTime(const std::filesystem::path& file, long seconds) {
    // The access time gets the same value, in whole seconds since 1970.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) throw std::runtime_error("cannot set file times");
}

}  // namespace ploven::testing
