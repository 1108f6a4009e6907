/*
 * Loads single tensors from a safetensors shard by name, without leaving their pages in the file
 * cache. The constructor opens the file and parses its header once; each array() call then looks
 * up the name, announces the memory it needs, reads the bytes directly into a new array and tells
 * the kernel to drop the pages. Failures surface as one error type whose factories fill only the
 * fields that suit their kind.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpUncachedTensorReader.hpp"

#include "Libraries/Tensor/ops/Creation.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPositionalRead.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ploven {

namespace {

// Maps the header's element type to the tensor library's type of the same width, so the bytes can
// be read unconverted.
tensor::Dtype arrayDtype(Qwen4ExpSafetensorsDType dtype) {
    using D = Qwen4ExpSafetensorsDType;
    switch (dtype) {
        case D::uint8: return tensor::Dtype::uint8;
        case D::int8: return tensor::Dtype::int8;
        case D::int16: return tensor::Dtype::int16;
        case D::uint16: return tensor::Dtype::uint16;
        case D::int32: return tensor::Dtype::int32;
        case D::uint32: return tensor::Dtype::uint32;
        case D::int64: return tensor::Dtype::int64;
        case D::uint64: return tensor::Dtype::uint64;
        case D::float16: return tensor::Dtype::float16;
        case D::bfloat16: return tensor::Dtype::bfloat16;
        case D::float32: return tensor::Dtype::float32;
        case D::float64: return tensor::Dtype::float64;
        case D::boolean: return tensor::Dtype::bool_;
    }
    // Reached only by a value that no case names; the switch has no default.
    return tensor::Dtype::uint8;
}

// Opens with ordinary read flags; the cache is dealt with after each read, in array(). A failed
// open yields a negative descriptor, which the constructor turns into cannotOpen.
FileDescriptor openUncached(const std::filesystem::path& url) {
    return FileDescriptor(::open(url.c_str(), O_RDONLY | O_CLOEXEC));
}

}  // namespace

Qwen4ExpUncachedTensorReaderError Qwen4ExpUncachedTensorReaderError::cannotOpen(const std::filesystem::path& location,
                                                                                int error) {
    Qwen4ExpUncachedTensorReaderError result(
        Kind::cannotOpen,
        "Impossible d'ouvrir " + location.string() + " sans cache (errno " + std::to_string(error) + ").");
    result.location_ = location;
    result.error_ = error;
    return result;
}

Qwen4ExpUncachedTensorReaderError Qwen4ExpUncachedTensorReaderError::missingTensor(const std::string& name) {
    Qwen4ExpUncachedTensorReaderError result(Kind::missingTensor, "Tenseur absent du shard : " + name + ".");
    result.name_ = name;
    return result;
}

Qwen4ExpUncachedTensorReaderError Qwen4ExpUncachedTensorReaderError::shortRead(const std::filesystem::path& location,
                                                                               std::int64_t expected,
                                                                               std::int64_t got) {
    // Carries both byte counts as fields as well as in the text, so a caller can compare them
    // without parsing the message.
    Qwen4ExpUncachedTensorReaderError result(Kind::shortRead, "Lecture tronquée sur " + location.string() +
                                                                  " : attendu " + std::to_string(expected) +
                                                                  " octets, lu " + std::to_string(got) + ".");
    result.location_ = location;
    result.expected_ = expected;
    result.got_ = got;
    return result;
}

Qwen4ExpUncachedTensorReader::Qwen4ExpUncachedTensorReader(const std::filesystem::path& url)
    : Qwen4ExpUncachedTensorReader(openUncached(url), url) {}

Qwen4ExpUncachedTensorReader::Qwen4ExpUncachedTensorReader(FileDescriptor file, const std::filesystem::path& url)
    : url_(url), file_(std::move(file)) {
    // Must come before the header read, which needs a valid descriptor.
    if (file_.get() < 0) throw Qwen4ExpUncachedTensorReaderError::cannotOpen(url_, errno);
    header_ = Qwen4ExpSafetensorsHeader::read(file_.get(), url_);
}

tensor::Array Qwen4ExpUncachedTensorReader::array(const std::string& name,
                                                  const Qwen4ExpAllocationHook& beforeAllocation) const {
    const auto found = header_.tensors.find(name);
    if (found == header_.tensors.end()) throw Qwen4ExpUncachedTensorReaderError::missingTensor(name);
    const Qwen4ExpSafetensorsTensorDescriptor& descriptor = found->second;
    const tensor::Shape shape(descriptor.shape.begin(), descriptor.shape.end());
    const tensor::Dtype dtype = arrayDtype(descriptor.dtype);
    // The header bounds n below 2^63 and makes it the shape's exact byte count.
    const std::uint64_t n = descriptor.dataOffsets.second - descriptor.dataOffsets.first;
    // A shape with a zero axis, such as [0, 8], has no bytes: it returns early, without calling
    // the hook or touching the file.
    if (n == 0) {
        tensor::Array empty = tensor::zeros(shape, dtype);
        empty.eval();
        return empty;
    }
    // Runs before the buffer exists, so a hook that throws stops the load with nothing allocated.
    // A float32 tensor of shape [2, 3] has n = 24 and announces 48. Since n is below 2^63, the
    // doubling cannot overflow 64 unsigned bits.
    if (beforeAllocation) beforeAllocation(2 * n);

    // Read straight into the array's own buffer: half of what was announced.
    tensor::Array result = tensor::Array::empty(shape, dtype);
    void* buffer = result.mutableRawData();
    // Descriptor offsets count from the start of the data section, not of the file: with the
    // section at 1000 and offsets 64 to 88, 24 bytes are read from 1064.
    const std::uint64_t offset = header_.dataSectionStart + descriptor.dataOffsets.first;
    const std::uint64_t got = qwen4ExpReadFully(file_.get(), buffer, n, offset);
    // The bytes are in the array now; the cached pages of the file would only crowd memory.
    ::posix_fadvise(file_.get(), static_cast<off_t>(offset), static_cast<off_t>(got), POSIX_FADV_DONTNEED);
    // Checked after the pages are released, so a truncated file gives its pages back too. The
    // partly filled array is destroyed by the throw and never reaches the caller.
    if (got != n) {
        throw Qwen4ExpUncachedTensorReaderError::shortRead(url_, static_cast<std::int64_t>(n),
                                                           static_cast<std::int64_t>(got));
    }
    return result;
}

}  // namespace ploven
