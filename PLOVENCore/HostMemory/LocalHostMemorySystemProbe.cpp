/*
 * Answers the sampler's questions about the running Linux system from sysconf, the boot-time clock
 * and two kernel text files. Each file is read anew per question, split into lines and parsed
 * without copying: the string views point into the text of that reading and must not outlive it.
 * The meminfo path runs from text to optional byte figures to page counts, and a figure that is
 * missing or unusable stays empty until the page conversion decides. A failed query comes back as
 * a failure value that names its stage.
 */
#include "PLOVENCore/HostMemory/LocalHostMemorySystemProbe.hpp"

#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"
#include "PLOVENCore/HostMemory/LocalHostMemorySampler.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace ploven {

namespace {

using Stage = LocalHostMemorySamplingFailure::Stage;

// Text made up only of spaces and tabs gives an empty view, which the number parser then treats as
// having no digits.
std::string_view trimmedSpaces(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Calls `visit(line)` for every line of `text`.
template <class Visit>
void forEachLine(std::string_view text, Visit&& visit) {
    // `visit` returns true to go on and false to stop. Empty lines in the middle are visited, but
    // a final newline does not produce an extra empty line.
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (!visit(text.substr(0, end))) return;
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

// ---- Pressure-stall information ----------------------------------------------------------------

// The "avg10" percentage of the line that starts with `kind` ("some" or "full").
std::optional<double> tenSecondStallPercent(std::string_view text, std::string_view kind) {
    std::optional<double> percent;
    forEachLine(text, [&](std::string_view line) {
        // The kind must be followed by a space, so a longer word that merely begins with it does
        // not match. The size test comes first to keep the index inside the line.
        if (!line.starts_with(kind) || line.size() == kind.size() || line[kind.size()] != ' ') return true;
        constexpr std::string_view field = " avg10=";
        const auto position = line.find(field);
        // Returning false ends the search: the first line of this kind decides, even if it holds
        // no usable figure.
        if (position == std::string_view::npos) return false;
        // from_chars ignores the C locale, which the application may have changed.
        const char* begin = line.data() + position + field.size();
        double value = 0;
        // Parsing stops at the first character that is not part of the number, so "some
        // avg10=12.50 avg60=3.00" gives 12.5. The finite test is needed because from_chars also
        // accepts "inf" and "nan".
        const auto [end, error] = std::from_chars(begin, line.data() + line.size(), value);
        if (error == std::errc() && end != begin && std::isfinite(value)) percent = value;
        return false;
    });
    return percent;
}

// ---- /proc/meminfo -----------------------------------------------------------------------------

struct MeminfoFigures {
    std::optional<std::uint64_t> memTotal;
    std::optional<std::uint64_t> memFree;
    std::optional<std::uint64_t> memAvailable;
    std::optional<std::uint64_t> activeAnon;
    std::optional<std::uint64_t> inactiveAnon;
    std::optional<std::uint64_t> activeFile;
    std::optional<std::uint64_t> inactiveFile;
    std::optional<std::uint64_t> zswap;
};

// `entryCount` also includes entries whose key has no slot in `figures`, so it measures the length
// of the record and not how many figures were found.
struct MeminfoRecord {
    std::uint32_t entryCount = 0;
    MeminfoFigures figures;
};

// The pointer refers into `figures` and is valid only as long as that object. Null means the key
// is not used by the accounting.
std::optional<std::uint64_t>* figureSlot(MeminfoFigures& figures, std::string_view key) {
    if (key == "MemTotal") return &figures.memTotal;
    if (key == "MemFree") return &figures.memFree;
    if (key == "MemAvailable") return &figures.memAvailable;
    if (key == "Active(anon)") return &figures.activeAnon;
    if (key == "Inactive(anon)") return &figures.inactiveAnon;
    if (key == "Active(file)") return &figures.activeFile;
    if (key == "Inactive(file)") return &figures.inactiveFile;
    if (key == "Zswap") return &figures.zswap;
    return nullptr;
}

// Entries are "Key:   123 kB" (or without a unit for counts); a line of another shape is not an
// entry. Byte figures are kept only when they are in kB and fit 64 bits as bytes.
MeminfoRecord parseMeminfo(std::string_view text) {
    MeminfoRecord record;
    forEachLine(text, [&](std::string_view line) {
        // Entries past the capacity are neither counted nor read, so a needed figure that stands
        // there stays empty.
        if (record.entryCount == LocalHostMemorySampler::statisticsBufferCapacityCount) return false;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return true;
        const std::string_view key = line.substr(0, colon);
        const std::string_view rest = trimmedSpaces(line.substr(colon + 1));
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        // No digits were found, so the line is not an entry. A number too large for 64 bits does
        // move `end`, so it is counted below but its value is dropped.
        if (end == rest.data()) return true;
        ++record.entryCount;
        auto* slot = figureSlot(record.figures, key);
        if (slot == nullptr || error != std::errc()) return true;
        // "16 kB" is stored as 16384 bytes. If a key appears twice, the later kB line replaces the
        // earlier one, with no value if the multiplication overflows.
        if (trimmedSpaces(std::string_view(end, static_cast<std::size_t>(rest.data() + rest.size() - end))) != "kB") {
            return true;
        }
        *slot = checkedMultiply(value, std::uint64_t{1024});
        return true;
    });
    return record;
}

// Zswap is the one figure that may be absent and then counts as 0. The page size test also
// protects the divisions below.
std::optional<LocalHostMemoryPageCounts> pageCountsOf(const MeminfoFigures& figures, std::uint64_t pageSize) {
    if (pageSize == 0 || !figures.memTotal || !figures.memFree || !figures.memAvailable || !figures.activeAnon ||
        !figures.inactiveAnon || !figures.activeFile || !figures.inactiveFile) {
        return std::nullopt;
    }
    const auto fileCache = checkedAdd(*figures.activeFile, *figures.inactiveFile);
    const auto anonymous = checkedAdd(*figures.activeAnon, *figures.inactiveAnon);
    const auto anonymousAndCompressed = anonymous ? checkedAdd(*anonymous, figures.zswap.value_or(0)) : std::nullopt;
    if (!fileCache || !anonymousAndCompressed) return std::nullopt;

    // In KiB, with total 1000, free 100, available 600, file lists 400 together, anonymous 250 and
    // no zswap: 200 is available without cache, split into 100 free and 100 inactive, and wired is
    // 400 - 250 = 150. Pages of 4 KiB then give 25, 25, 63 internal and 38 wired.
    const std::uint64_t availableWithoutCache = saturatingSubtract(*figures.memAvailable, *fileCache);
    // The cap keeps `availableWithoutCache - freeBytes` below from wrapping when MemFree is the
    // larger figure.
    const std::uint64_t freeBytes = std::min(*figures.memFree, availableWithoutCache);
    const std::uint64_t wiredBytes =
        saturatingSubtract(saturatingSubtract(*figures.memTotal, *figures.memAvailable), *anonymousAndCompressed);

    const auto pagesDown = [pageSize](std::uint64_t bytes) { return bytes / pageSize; };
    // Adding the remainder test after the division avoids the overflow that adding `pageSize - 1`
    // first could cause. With 4096-byte pages, 5000 bytes are 1 page down and 2 pages up.
    const auto pagesUp = [pageSize](std::uint64_t bytes) { return bytes / pageSize + (bytes % pageSize != 0); };
    return LocalHostMemoryPageCounts{
        .free = pagesDown(freeBytes),
        .inactive = pagesDown(availableWithoutCache - freeBytes),
        .speculative = 0,
        .internalPages = pagesUp(*anonymous),
        .purgeable = 0,
        .wired = pagesUp(wiredBytes),
        .compressor = pagesUp(figures.zswap.value_or(0)),
    };
}

}  // namespace

LocalHostMemorySystemProbe::LocalHostMemorySystemProbe(std::filesystem::path meminfoPath,
                                                       std::filesystem::path pressurePath)
    : meminfo_(std::move(meminfoPath)), pressure_(std::move(pressurePath)) {}

double LocalHostMemorySystemProbe::uptimeSeconds() const {
    timespec now{};
    // A clock that cannot be read gives a time the admission refuses as unusable.
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::uint64_t LocalHostMemorySystemProbe::physicalMemoryBytes() const {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, which the unsigned casts would turn into a huge count. The 0
    // given here, and on overflow, is refused by `fromPageCounts`.
    if (pages <= 0 || pageSize <= 0) return 0;
    return checkedMultiply(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(pageSize)).value_or(0);
}

LocalHostMemoryProbe::Answer<std::int32_t> LocalHostMemorySystemProbe::pressureLevel() const {
    const KernelTextFile::Reading read = pressure_.read();
    const auto bytesRead = static_cast<std::int64_t>(read.text.size());
    // Must stand before the general error test, or a kernel without pressure-stall information
    // would turn every pressure query into a failure.
    if (read.errorNumber == ENOENT || read.errorNumber == EOPNOTSUPP) return std::int32_t{1};
    if (read.errorNumber != 0) {
        return LocalHostMemorySamplingFailure{.stage = Stage::pressureQuery,
                                              .systemStatus = -1,
                                              .errorNumber = read.errorNumber,
                                              .returnedByteCount = bytesRead};
    }
    const auto some = tenSecondStallPercent(read.text, "some");
    if (!some) return LocalHostMemorySamplingFailure{.stage = Stage::pressureSize, .returnedByteCount = bytesRead};
    // A missing "full" figure is not an error; only "some" is required. Full is tested first
    // because it outranks some: some 55 with full 41 gives 4, some 55 with full 39 gives 2, some 9
    // with full 0 gives 1.
    const auto full = tenSecondStallPercent(read.text, "full");
    if (full && *full >= criticalFullStallPercent) return std::int32_t{4};
    if (*some >= highSomeStallPercent) return std::int32_t{2};
    return std::int32_t{1};
}

LocalHostMemoryProbe::Answer<std::uint64_t> LocalHostMemorySystemProbe::pageSize() const {
    // sysconf may return -1 without setting errno, so clearing it keeps an older error from being
    // reported as the cause.
    errno = 0;
    const long size = ::sysconf(_SC_PAGESIZE);
    if (size < 0) {
        return LocalHostMemorySamplingFailure{
            .stage = Stage::pageSizeQuery, .systemStatus = -1, .errorNumber = errno};
    }
    return static_cast<std::uint64_t>(size);
}

LocalHostMemoryProbe::Answer<LocalHostMemoryProbe::PageStatistics> LocalHostMemorySystemProbe::pageStatistics(
    std::uint64_t pageSize) const {
    const KernelTextFile::Reading read = meminfo_.read();
    if (read.errorNumber != 0) {
        return LocalHostMemorySamplingFailure{
            .stage = Stage::statisticsQuery,
            .systemStatus = -1,
            .errorNumber = read.errorNumber,
            .returnedCount = 0,
            .requiredCount = LocalHostMemorySampler::requiredStatisticsCount,
            .bufferCapacityCount = LocalHostMemorySampler::statisticsBufferCapacityCount,
        };
    }
    const MeminfoRecord record = parseMeminfo(read.text);
    // A readable file is answered with statistics even when a needed figure is missing: `pages` is
    // then empty, while the entry count still tells how long the record was.
    return PageStatistics{.returnedCount = record.entryCount, .pages = pageCountsOf(record.figures, pageSize)};
}

}  // namespace ploven
