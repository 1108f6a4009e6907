#pragma once

// Safetensors files. Reading maps the file where the mapping can be kept safe (see MappedFile), and each tensor
// uses the mapped bytes as they are; elsewhere it keeps the file open and gives each tensor lazy storage that
// reads its bytes straight into its buffer on first use. The header comes from downloaded files and is never
// trusted: its length, JSON, dtypes, shapes and byte ranges are checked, and repeated names or keys and
// overlapping or out-of-file ranges are refused.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/ThreadPool.hpp"

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

namespace tensor {

class SafetensorsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SafetensorsContents {
    std::map<std::string, Array> arrays;
    std::map<std::string, std::string> metadata;
};

// Throws SafetensorsError naming the file and what is wrong. A large tensor is read by `readers` when it is first
// used; the pool must outlive the arrays.
SafetensorsContents loadSafetensors(const std::filesystem::path& path, ThreadPool& readers = ThreadPool::shared());
// The same for a file the caller has opened (checked where it was opened); `name` is how errors show it. The
// descriptor stays the caller's.
SafetensorsContents loadSafetensors(int fd, const std::string& name, ThreadPool& readers = ThreadPool::shared());

// The dtype and shape of one tensor of a file being written.
struct SafetensorsLayout {
    Dtype dtype;
    Shape shape;
};

// Writes a file whose tensors are named with their layouts up front and then arrive one at a time, in any order,
// so that the whole set is never held at once. The bytes are those saveSafetensors writes for the same tensors.
// The file is written beside `path` and renamed into place by finish(); one never finished is removed.
class SafetensorsWriter {
public:
    SafetensorsWriter(const std::filesystem::path& path, const std::map<std::string, SafetensorsLayout>& layouts,
                      const std::map<std::string, std::string>& metadata = {});
    ~SafetensorsWriter();
    SafetensorsWriter(const SafetensorsWriter&) = delete;
    SafetensorsWriter& operator=(const SafetensorsWriter&) = delete;

    // Throws SafetensorsError for a name not laid out, one already written, or another dtype or shape.
    void write(const std::string& name, const Array& array);
    // Throws SafetensorsError naming a tensor that was never written.
    void finish();

private:
    bool writeAll(const void* data, std::size_t size, std::uint64_t at);

    struct Slot {
        SafetensorsLayout layout;
        std::uint64_t offset = 0;
        bool written = false;
    };
    std::filesystem::path path_, temporary_;
    std::map<std::string, Slot> slots_;
    std::uint64_t dataStart_ = 0;
    int fd_ = -1;
};

// Writes the file through a temporary file beside it, so a reader never sees half of it.
void saveSafetensors(const std::filesystem::path& path, const std::map<std::string, Array>& arrays,
                     const std::map<std::string, std::string>& metadata = {});

} // namespace tensor
