/*
 * Loads a safetensors file into arrays that borrow its mapped bytes or read them on demand, and
 * writes one under a temporary name that is renamed once complete. Loading checks the header
 * length, the JSON, each entry and the overlaps before it makes the first array. The storages
 * share ownership of the mapping or of a duplicated descriptor, so the caller's descriptor may
 * close; lazy ones also keep a plain pointer to the thread pool, which has to outlive them. The
 * writer fixes all offsets at construction, then takes each tensor once in whatever order, then
 * finish(); destroyed earlier, it deletes its partial file.
 */
#include "Libraries/Tensor/Safetensors.hpp"

#include "Libraries/Tensor/MappedFile.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tensor {
namespace {

// The format's own bound on the header; anything larger is not a safetensors file we will parse.
constexpr std::uint64_t maximumHeaderBytes = 100'000'000;
// The numbers of a shape or offset list lie at depth 3, inside the header object, the entry and
// the list.
constexpr int maximumHeaderDepth = 3;
// The share of one large tensor read that one thread takes: a huge page of the buffer.
constexpr std::size_t readPieceBytes = std::size_t{2} << 20;

// One table for both directions: the loader looks up names, and the writer searches it by dtype.
const std::map<std::string, Dtype>& fileDtypes() {
    static const std::map<std::string, Dtype> names{
        {"BOOL", Dtype::bool_},   {"U8", Dtype::uint8},    {"I8", Dtype::int8},      {"U16", Dtype::uint16},
        {"I16", Dtype::int16},    {"U32", Dtype::uint32},  {"I32", Dtype::int32},    {"U64", Dtype::uint64},
        {"I64", Dtype::int64},    {"F16", Dtype::float16}, {"BF16", Dtype::bfloat16}, {"F32", Dtype::float32},
        {"F64", Dtype::float64},
    };
    return names;
}

std::string fileDtypeName(Dtype dtype) {
    for (const auto& [name, value] : fileDtypes()) {
        if (value == dtype) {
            return name;
        }
    }
    return "F32";
}

// Fills a fresh buffer of `bytes` bytes, fill(out, begin, count) writing bytes [begin, begin + count). A large
// buffer goes in pieces over the pool: most of its time is the kernel faulting and clearing the fresh pages,
// which one thread does at a fraction of the memory's speed. The pieces end on the huge-page boundaries of the
// buffer (the allocator advised it onto huge pages), so no two threads fault the same page.
template <class Fill>
void fillInPieces(void* destination, std::size_t bytes, ThreadPool& pool, Fill&& fill) {
    auto* out = static_cast<char*>(destination);
    const auto address = reinterpret_cast<std::uintptr_t>(out);
    // The bytes up to the buffer's next 2 MiB boundary, or a whole piece if it starts on one. A 5
    // MiB buffer that starts 0.5 MiB past a boundary has a head of 1.5 MiB.
    const std::size_t head = std::min(bytes, static_cast<std::size_t>(readPieceBytes - address % readPieceBytes));
    // The remainder is rounded up: the 3.5 MiB left in that example make two more pieces, three in
    // all.
    const std::size_t pieces = bytes <= head ? 1 : 1 + (bytes - head + readPieceBytes - 1) / readPieceBytes;
    // Small and empty buffers are filled on the calling thread, without the pool.
    if (pieces == 1) {
        fill(out, 0, bytes);
        return;
    }
    pool.parallelFor(pieces, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t piece = first; piece < last; ++piece) {
            // In the same example the pieces begin at 0, 1.5 and 3.5 MiB, and the last ends at 5
            // MiB.
            const std::size_t begin = piece == 0 ? 0 : head + (piece - 1) * readPieceBytes;
            const std::size_t end = piece == 0 ? head : std::min(bytes, begin + readPieceBytes);
            // Calls run at the same time on several threads, so fill may not depend on their order
            // or on a shared position.
            fill(out + begin, begin, end - begin);
        }
    });
}

// The opened file, shared by the lazy storages of its tensors where the file cannot be mapped. It holds a
// descriptor of its own, so the caller's may close, and reads each tensor straight into its buffer.
class OpenedFile {
public:
    OpenedFile(int fd, std::string name) : name_(std::move(name)) {
        struct stat info {};
        // For a regular file st_size is the length of the content, and reads at an offset work.
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            throw SafetensorsError(name_ + " is not a regular file.");
        }
        size_ = static_cast<std::uint64_t>(info.st_size);
        // Duplicated as the last step: the destructor does not run when the constructor throws, so
        // no check that can fail may follow. The duplicate is closed on exec.
        fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0) {
            throw SafetensorsError("Cannot open " + name_ + ": " + std::strerror(errno) + ".");
        }
    }
    ~OpenedFile() { ::close(fd_); }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    std::uint64_t size() const { return size_; }

    // Fills `destination` with `bytes` bytes from `offset`, over the pool; a file cut short since it was checked
    // fails.
    void read(void* destination, std::uint64_t offset, std::size_t bytes, ThreadPool& pool) const {
        fillInPieces(destination, bytes, pool, [&](char* out, std::size_t begin, std::size_t count) {
            readPiece(out, offset + begin, count);
        });
    }

private:
    void readPiece(char* out, std::uint64_t offset, std::size_t bytes) const {
        while (bytes > 0) {
            // Reads at an explicit offset and leaves the file position alone, so threads can share
            // the descriptor.
            const ssize_t got = ::pread(fd_, out, bytes, static_cast<off_t>(offset));
            // A signal interrupted the call before it read anything; the same read is tried again.
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // Zero means the end of the file while bytes are still owed.
            if (got <= 0) {
                throw SafetensorsError("Cannot read " + name_ + ": " +
                                       (got == 0 ? std::string("it ended early") : std::strerror(errno)) + ".");
            }
            // A read may return less than asked, as Linux does for very large requests, so the
            // loop goes on from where it stopped.
            out += got;
            offset += static_cast<std::uint64_t>(got);
            bytes -= static_cast<std::size_t>(got);
        }
    }

    std::string name_;
    std::uint64_t size_ = 0;
    int fd_ = -1;
};

// One checked tensor of the header. The offsets count from the start of the data section, not of
// the file, and the end is exclusive.
struct Entry {
    std::string name;
    Dtype dtype;
    Shape shape;
    std::uint64_t begin;
    std::uint64_t end;
};

std::uint64_t unsignedValue(const nlohmann::json& value, const std::string& what, const std::string& fail) {
    // The parser marks integers without a sign as unsigned. -1, 1.0 and text are refused, and so
    // is an integer beyond 64 bits, which it stores as a floating number.
    if (!value.is_number_unsigned()) {
        throw SafetensorsError(fail + what + " is not a non-negative integer.");
    }
    return value.get<std::uint64_t>();
}

// Turns one header member into an Entry or throws with the tensor's name. Keys other than the
// three it looks up are ignored. Whether the range fits the file is left to the caller, which
// knows the size of the data.
Entry parseEntry(const std::string& name, const nlohmann::json& value, const std::string& fail) {
    const std::string where = fail + "Tensor \"" + name + "\": ";
    if (!value.is_object()) {
        throw SafetensorsError(where + "its entry is not an object.");
    }
    const auto dtypeIt = value.find("dtype");
    const auto shapeIt = value.find("shape");
    const auto offsetsIt = value.find("data_offsets");
    // The order matters: each iterator is compared with the end before it is dereferenced.
    if (dtypeIt == value.end() || !dtypeIt->is_string() || shapeIt == value.end() || !shapeIt->is_array() ||
        offsetsIt == value.end() || !offsetsIt->is_array() || offsetsIt->size() != 2) {
        throw SafetensorsError(where + "it needs a text dtype, a shape list and two data offsets.");
    }
    const auto dtype = fileDtypes().find(dtypeIt->get<std::string>());
    if (dtype == fileDtypes().end()) {
        throw SafetensorsError(where + "unsupported dtype \"" + dtypeIt->get<std::string>() + "\".");
    }
    Entry entry{name, dtype->second, {}, 0, 0};
    for (const nlohmann::json& extent : *shapeIt) {
        const std::uint64_t n = unsignedValue(extent, "a shape extent", where);
        // Extents are signed in a Shape; without this check a larger value would turn negative in
        // the cast.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw SafetensorsError(where + "its shape is too large.");
        }
        entry.shape.push_back(static_cast<std::int64_t>(n));
    }
    // The element count times the element size can overflow even when each extent fits.
    const std::optional<std::int64_t> bytes = checkedByteCount(entry.shape, entry.dtype);
    if (!bytes) {
        throw SafetensorsError(where + "its shape is too large.");
    }
    entry.begin = unsignedValue((*offsetsIt)[0], "the start offset", where);
    entry.end = unsignedValue((*offsetsIt)[1], "the end offset", where);
    // Reversed offsets are caught first, so the unsigned difference cannot wrap. F32 with shape
    // [2, 3] needs 24 bytes, so offsets 8 and 32 pass.
    if (entry.begin > entry.end || entry.end - entry.begin != static_cast<std::uint64_t>(*bytes)) {
        throw SafetensorsError(where + "its byte range does not match its dtype and shape.");
    }
    return entry;
}

} // namespace

SafetensorsContents loadSafetensors(const std::filesystem::path& path, ThreadPool& readers) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw SafetensorsError("Cannot open " + path.string() + ": " + std::strerror(errno) + ".");
    }
    try {
        // The descriptor can close right after this, on success and on failure, because the
        // mapping and the OpenedFile each hold a duplicate.
        SafetensorsContents contents = loadSafetensors(fd, path.string(), readers);
        ::close(fd);
        return contents;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

// Works in stages: take the header length, parse the header, check every entry and then the
// overlaps, and only then make arrays. An error at any stage throws, and the caller gets no
// partial result.
SafetensorsContents loadSafetensors(int fd, const std::string& name, ThreadPool& readers) {
    const std::string fail = "Invalid safetensors file " + name + ": ";
    // Made even when the mapping succeeds: it refuses anything but a regular file, and the
    // storages of empty tensors refer to it.
    const auto file = std::make_shared<OpenedFile>(fd, name);
    // Mapped, the tensors use the page cache's bytes as they are: no fresh memory to clear, no copy. Everything
    // then comes from the mapping, the one snapshot of the file that cannot change under the load.
    const std::shared_ptr<MappedFile> mapped = MappedFile::map(fd);
    // The size has to come from the same source as the bytes, since the bounds checks below are
    // all that limits the copies out of the mapping.
    const std::uint64_t fileSize = mapped ? mapped->size() : file->size();
    // Checks no bounds against the mapping, so each call follows a check against fileSize.
    const auto readBytes = [&](void* destination, std::uint64_t offset, std::size_t bytes) {
        if (mapped) {
            std::memcpy(destination, mapped->data() + offset, bytes);
        } else {
            file->read(destination, offset, bytes, readers);
        }
    };
    // Also keeps the subtraction of 8 below from wrapping.
    if (fileSize < 8) {
        throw SafetensorsError(fail + "it is shorter than its header length.");
    }
    std::uint8_t lengthBytes[8];
    readBytes(lengthBytes, 0, sizeof lengthBytes);
    std::uint64_t headerBytes = 0;
    // The length is little-endian, so the loop goes from the last byte to the first: 10 01
    // followed by six zero bytes is 0x110, or 272.
    for (int i = 7; i >= 0; --i) {
        headerBytes = (headerBytes << 8) | lengthBytes[i];
    }
    // Written as a subtraction because headerBytes + 8 could overflow. It comes before the buffer
    // is allocated, so a false length cannot ask for a huge one.
    if (headerBytes > maximumHeaderBytes || headerBytes > fileSize - 8) {
        throw SafetensorsError(fail + "the header length " + std::to_string(headerBytes) +
                               " runs past the file or the format's limit.");
    }
    std::string headerBuffer(static_cast<std::size_t>(headerBytes), '\0');
    readBytes(headerBuffer.data(), 8, headerBuffer.size());
    const char* headerText = headerBuffer.data();
    // The parsed object keeps one value per key, so a repeated key is caught while parsing: among the names
    // (depth 1) and within each entry (depth 2).
    std::set<std::string> names;
    std::set<std::string> entryKeys;
    // The entry being parsed, kept so that an error about one of its keys can name it.
    std::string entryName;
    nlohmann::json header;
    try {
        // The callback runs during the parse, while repeated keys are still visible. The handler
        // below takes the JSON library's exceptions, so the more exact errors thrown in here keep
        // their own text.
        header = nlohmann::json::parse(
            headerText, headerText + headerBytes,
            [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
                // Stops at the first event past the limit instead of building the whole tree
                // first.
                if (depth > maximumHeaderDepth) {
                    throw SafetensorsError(fail + "the header nests too deeply.");
                }
                // A new entry opens, so its keys start from an empty set. The metadata object is
                // at the same depth, so keys repeated in it are caught too.
                if (event == nlohmann::json::parse_event_t::object_start && depth == 1) {
                    entryKeys.clear();
                } else if (event == nlohmann::json::parse_event_t::key && depth == 1) {
                    entryName = parsed.get<std::string>();
                    if (!names.insert(entryName).second) {
                        throw SafetensorsError(fail + "the header names \"" + entryName + "\" twice.");
                    }
                } else if (event == nlohmann::json::parse_event_t::key && depth == 2 &&
                           !entryKeys.insert(parsed.get<std::string>()).second) {
                    throw SafetensorsError(fail + "the entry \"" + entryName + "\" names \"" +
                                           parsed.get<std::string>() + "\" twice.");
                }
                // Keeps the value; false would drop it from the result.
                return true;
            });
    } catch (const nlohmann::json::exception& error) {
        throw SafetensorsError(fail + "the header is not valid JSON.");
    }
    // A list or a bare number is valid JSON too.
    if (!header.is_object()) {
        throw SafetensorsError(fail + "the header is not a JSON object.");
    }
    // Cannot wrap after the check of the header length. A 1000-byte file with a 272-byte header
    // has 720 data bytes, which start at byte 280.
    const std::uint64_t dataBytes = fileSize - 8 - headerBytes;
    const std::uint64_t dataStart = 8 + headerBytes;
    SafetensorsContents contents;
    std::vector<Entry> entries;
    for (const auto& [name, value] : header.items()) {
        if (name == "__metadata__") {
            if (!value.is_object()) {
                throw SafetensorsError(fail + "the metadata is not an object.");
            }
            for (const auto& [key, text] : value.items()) {
                if (!text.is_string()) {
                    throw SafetensorsError(fail + "metadata \"" + key + "\" is not text.");
                }
                contents.metadata[key] = text.get<std::string>();
            }
            continue;
        }
        Entry entry = parseEntry(name, value, fail);
        // parseEntry() has made sure that the start is not past the end, so this one comparison
        // bounds the whole range.
        if (entry.end > dataBytes) {
            throw SafetensorsError(fail + "Tensor \"" + name + "\": its bytes run past the end of the file.");
        }
        entries.push_back(std::move(entry));
    }
    // These point into entries, which must not grow or be reordered from here on.
    std::vector<const Entry*> byStart;
    for (const Entry& entry : entries) {
        byStart.push_back(&entry);
    }
    std::sort(byStart.begin(), byStart.end(), [](const Entry* x, const Entry* y) {
        // Ties go by the end, so an empty range precedes a full one at the same start. With [8,
        // 24) ahead of [8, 8), the test below would report an overlap that is not there.
        return x->begin != y->begin ? x->begin < y->begin : x->end < y->end;
    });
    // Comparing neighbours is enough: while none overlap, the ends ascend along with the starts.
    // [0, 24) and [24, 40) pass, [0, 24) and [16, 40) do not. Gaps between tensors are accepted.
    for (std::size_t i = 1; i < byStart.size(); ++i) {
        if (byStart[i]->begin < byStart[i - 1]->end) {
            throw SafetensorsError(fail + "Tensors \"" + byStart[i - 1]->name + "\" and \"" + byStart[i]->name +
                                   "\" overlap.");
        }
    }
    for (const Entry& entry : entries) {
        const std::size_t bytes = static_cast<std::size_t>(entry.end - entry.begin);
        const std::uint64_t offset = dataStart + entry.begin;
        std::shared_ptr<Storage> storage;
        // Picks one of three storages: a read on demand without a mapping or for an empty tensor,
        // the mapped bytes themselves when aligned, or a copy out of the mapping.
        if (!mapped || bytes == 0) {
            // Holding the shared file keeps its descriptor open until the read has happened. A
            // read error therefore appears when the data is first needed, not during the load.
            storage = Storage::lazy(bytes, [file, offset, bytes, pool = &readers](void* destination) {
                if (bytes > 0) { // an empty tensor has no buffer to read into
                    file->read(destination, offset, bytes, *pool);
                }
            });
        } else if (std::uint8_t* at = mapped->data() + offset;
                   reinterpret_cast<std::uintptr_t>(at) % sizeOf(entry.dtype) == 0) {
            // Sharing ownership of the mapping keeps it alive as long as a tensor uses it. The
            // address stays valid when the watcher moves the bytes to private memory, since they
            // are swapped in at the same place.
            storage = Storage::borrowed(at, bytes, mapped);
        } else {
            // Elements that do not start on a multiple of their size are copied out to a buffer of their own.
            storage = Storage::lazy(bytes, [mapped, at, bytes, pool = &readers](void* destination) {
                // The mapping starts on a huge-page boundary, so the file offset alone decides the
                // alignment: F32 data at offset 282 leaves a remainder of 2 and is copied here.
                fillInPieces(destination, bytes, *pool, [at](char* out, std::size_t begin, std::size_t count) {
                    std::memcpy(out, at + begin, count);
                });
            });
        }
        // The file stores elements in row-major order, and each storage begins at its tensor's
        // first byte, hence the array offset of 0.
        Strides strides = rowMajorStrides(entry.shape);
        contents.arrays.emplace(entry.name,
                                Array::fromStorage(std::move(storage), entry.dtype, entry.shape, std::move(strides), 0));
    }
    return contents;
}

// Writes the complete header and sizes the file before any tensor arrives, so the shapes and
// dtypes in layouts are binding for write(). The temporary file lies beside the target, which lets
// finish() put it in place with a rename.
SafetensorsWriter::SafetensorsWriter(const std::filesystem::path& path,
                                     const std::map<std::string, SafetensorsLayout>& layouts,
                                     const std::map<std::string, std::string>& metadata)
    : path_(path), temporary_(path.string() + ".partial") {
    // The ordered kind keeps insertion order, so the metadata leads and the tensors follow by
    // name, as their offsets do.
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    if (!metadata.empty()) {
        header["__metadata__"] = metadata;
    }
    std::uint64_t offset = 0;
    for (const auto& [name, layout] : layouts) {
        // The loader reads this key as metadata, and here it would replace the metadata already in
        // the header.
        if (name == "__metadata__") {
            throw SafetensorsError("A tensor cannot be named __metadata__.");
        }
        const std::optional<std::int64_t> count = checkedByteCount(layout.shape, layout.dtype);
        if (!count) {
            throw SafetensorsError("The tensor " + name + " of " + path_.string() + " is too large.");
        }
        const auto bytes = static_cast<std::uint64_t>(*count);
        // Tensors are packed without gaps: one of 24 bytes and one of 16 get [0, 24) and [24, 40).
        header[name] = {{"dtype", fileDtypeName(layout.dtype)},
                        {"shape", layout.shape},
                        {"data_offsets", {offset, offset + bytes}}};
        // Relative to the data section, whose start is not known until the header text is
        // complete.
        slots_[name] = {layout, offset};
        offset += bytes;
    }
    // Text that is not valid UTF-8 makes this throw, at a point where no file has been created
    // yet.
    std::string text = header.dump();
    // Pads to a multiple of 8, so that the data starts on one too: 270 characters get 2 spaces.
    // The outer remainder turns 8 into 0 for a length that already fits. Trailing spaces are valid
    // JSON.
    text.append((8 - text.size() % 8) % 8, ' ');
    std::string prefix(8, '\0');
    for (std::size_t i = 0; i < 8; ++i) {
        // Lowest byte first, the order in which loadSafetensors() puts the length together.
        prefix[i] = static_cast<char>((std::uint64_t{text.size()} >> (8 * i)) & 0xff);
    }
    text.insert(0, prefix);
    // Taken after the insertion, so it counts the 8 length bytes as well as the header.
    dataStart_ = text.size();
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        throw SafetensorsError("Cannot write " + path_.string() + ": " + std::strerror(errno) + ".");
    }
    // The data bytes every tensor covers, so that the file has its final size whatever order they come in.
    if (::ftruncate(fd_, static_cast<off_t>(dataStart_ + offset)) != 0 || !writeAll(text.data(), text.size(), 0)) {
        // Saved first, because closing and removing can change errno. The cleanup is done by hand,
        // since the destructor does not run when a constructor throws.
        const std::string reason = std::strerror(errno);
        ::close(fd_);
        std::filesystem::remove(temporary_);
        throw SafetensorsError("Cannot write " + path_.string() + ": " + reason + ".");
    }
}

SafetensorsWriter::~SafetensorsWriter() {
    // An open descriptor means finish() did not get as far as closing it, so the file is
    // incomplete. The error_code overload keeps a failed removal from throwing out of the
    // destructor.
    if (fd_ >= 0) {
        ::close(fd_);
        std::error_code ignored;
        std::filesystem::remove(temporary_, ignored);
    }
}

// Returns false with errno as pwrite left it, for the caller's message. Like readPiece(), it
// repeats interrupted calls and continues after short ones.
bool SafetensorsWriter::writeAll(const void* data, std::size_t size, std::uint64_t at) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(fd_, bytes, size, static_cast<off_t>(at));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as a failure too; otherwise the loop could spin without progress.
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        at += static_cast<std::uint64_t>(written);
    }
    return true;
}

void SafetensorsWriter::write(const std::string& name, const Array& array) {
    const auto slot = slots_.find(name);
    // A negative descriptor means finish() has already run.
    if (slot == slots_.end() || fd_ < 0) {
        throw SafetensorsError("The file " + path_.string() + " has no tensor " + name + " to write.");
    }
    if (slot->second.written) {
        throw SafetensorsError("The tensor " + name + " of " + path_.string() + " is written already.");
    }
    // The header is on disk by now, so an array of another shape or dtype would contradict it, or
    // run into the next tensor's bytes.
    if (array.dtype() != slot->second.layout.dtype || array.shape() != slot->second.layout.shape) {
        throw SafetensorsError("The tensor " + name + " of " + path_.string() + " is laid out as " +
                               fileDtypeName(slot->second.layout.dtype) + " " + shapeText(slot->second.layout.shape) +
                               ", not " + fileDtypeName(array.dtype()) + " " + shapeText(array.shape()) + ".");
    }
    // A view can have gaps or another element order, while the file needs dense row-major bytes.
    const Array dense = contiguous(array);
    if (!writeAll(dense.rawData(), dense.nbytes(), dataStart_ + slot->second.offset)) {
        throw SafetensorsError("Cannot write " + path_.string() + ": " + std::strerror(errno) + ".");
    }
    // Set only after every byte is written, so after a failed write finish() still refuses the
    // file.
    slot->second.written = true;
}

// A missing tensor throws while the descriptor is still open, which leaves the removal of the
// partial file to the destructor.
void SafetensorsWriter::finish() {
    for (const auto& [name, slot] : slots_) {
        if (!slot.written) {
            throw SafetensorsError("The tensor " + name + " of " + path_.string() + " was never written.");
        }
    }
    // Cleared before closing, so the destructor neither closes the descriptor a second time nor
    // deletes the finished file.
    const int fd = std::exchange(fd_, -1);
    // Some file systems report a failed write only at the close, so its result counts.
    if (::close(fd) != 0) {
        std::filesystem::remove(temporary_);
        throw SafetensorsError("Cannot write " + path_.string() + ".");
    }
    // Replaces an existing target in one step: whoever opens the path gets the old file or the
    // complete new one.
    std::filesystem::rename(temporary_, path_);
}

// Layouts and writes come from the same map, so each slot is filled exactly once before finish().
// If a write throws, the writer's destructor removes the partial file and an older file at the
// path stays as it was.
void saveSafetensors(const std::filesystem::path& path, const std::map<std::string, Array>& arrays,
                     const std::map<std::string, std::string>& metadata) {
    std::map<std::string, SafetensorsLayout> layouts;
    for (const auto& [name, array] : arrays) {
        layouts[name] = {array.dtype(), array.shape()};
    }
    SafetensorsWriter writer(path, layouts, metadata);
    for (const auto& [name, array] : arrays) {
        writer.write(name, array);
    }
    writer.finish();
}

} // namespace tensor
