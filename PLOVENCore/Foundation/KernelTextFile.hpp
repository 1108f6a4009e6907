#pragma once

// A kernel text file (/proc, /sys) kept open and read again from its start at every reading. The
// kernel writes such text anew for each read from offset 0, so a reading is as fresh as one through
// a new descriptor, without the open and close, which cost as much as the reading itself. Reads at
// explicit offsets, so one file serves any number of threads at once.
//
// A file that could not be opened is tried again, through a descriptor of its own, at every reading,
// so that one that appears later is read.

#include "PLOVENCore/Foundation/FileDescriptor.hpp"

#include <cstddef>
#include <filesystem>
#include <string>

namespace ploven {

class KernelTextFile {
public:
    // Kernel text files are a few kilobytes; anything beyond this is not read.
    static constexpr std::size_t maximumBytes = 64 * 1024;

    struct Reading {
        std::string text;
        // errno of the failed open or read; 0 when the whole file (up to `maximumBytes`) was read.
        int errorNumber = 0;
    };

    explicit KernelTextFile(std::filesystem::path path);

    Reading read() const;

private:
    std::filesystem::path path_;
    FileDescriptor descriptor_;
};

}  // namespace ploven
