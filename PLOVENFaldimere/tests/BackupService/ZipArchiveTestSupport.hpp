#pragma once

// Archives for the backup tests: a small writer of ZIP archives that puts any name, any Unix mode
// and any declared size into its entries, so that hostile archives (a "../" name, a link, a
// duplicate, an entry larger than it says) can be made that the zip tool would refuse to write.
// Entries are stored, or deflated where a test needs much data in a small archive.

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ploven::zipTesting {

struct ZipEntry {
    std::string name;
    std::string data;
    // The Unix mode with its file type: 0100644 a file, 040755 a folder, 0120777 a link.
    std::uint32_t mode = 0100644;
    // The raw deflate stream of `data`, when the entry is compressed.
    std::optional<std::string> deflated;
    // The uncompressed size the headers claim; the data's own size when none.
    std::optional<std::uint64_t> declaredSize;
    // The data's CRC-32, computed once for an entry that is copied under many names.
    std::optional<std::uint32_t> crc;
};

inline ZipEntry file(std::string name, std::string data, std::uint32_t mode = 0100644) {
    return {std::move(name), std::move(data), mode};
}
inline ZipEntry folder(std::string name) { return {std::move(name), {}, 040755}; }
inline ZipEntry link(std::string name, std::string target) { return {std::move(name), std::move(target), 0120777}; }

inline std::uint32_t crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A deflated file: megabytes of zeros take a few kilobytes of archive.
inline ZipEntry deflatedFile(std::string name, std::string data,
                             std::optional<std::uint64_t> declaredSize = std::nullopt) {
    const QByteArray wrapped = qCompress(QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size())), 9);
    // Past qCompress's 4-byte length and zlib's 2-byte header, before its 4-byte checksum.
    std::string deflated(wrapped.constData() + 6, static_cast<std::size_t>(wrapped.size() - 10));
    const std::uint32_t crc = crc32(data);
    return {std::move(name), std::move(data), 0100644, std::move(deflated), declaredSize, crc};
}

inline void writeZip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries) {
    std::string bytes, central;
    const auto put16 = [](std::string& out, std::uint32_t value) {
        out.push_back(static_cast<char>(value & 0xFF));
        out.push_back(static_cast<char>((value >> 8) & 0xFF));
    };
    const auto put32 = [&](std::string& out, std::uint32_t value) {
        put16(out, value & 0xFFFF);
        put16(out, value >> 16);
    };
    for (const auto& entry : entries) {
        const auto offset = static_cast<std::uint32_t>(bytes.size());
        const std::uint32_t crc = entry.crc ? *entry.crc : crc32(entry.data);
        const std::string& stored = entry.deflated ? *entry.deflated : entry.data;
        const std::uint32_t method = entry.deflated ? 8 : 0;
        const std::uint64_t declared = entry.declaredSize.value_or(entry.data.size());
        // A size past 32 bits goes in a ZIP64 extra field, both sizes there.
        const bool wide = declared > 0xFFFFFFFFu;
        const auto packed = wide ? 0xFFFFFFFFu : static_cast<std::uint32_t>(stored.size());
        const auto size = wide ? 0xFFFFFFFFu : static_cast<std::uint32_t>(declared);
        std::string extra;
        if (wide) {
            put16(extra, 1), put16(extra, 16);
            put32(extra, static_cast<std::uint32_t>(declared)),
                put32(extra, static_cast<std::uint32_t>(declared >> 32));
            put32(extra, static_cast<std::uint32_t>(stored.size())), put32(extra, 0);
        }
        const std::uint32_t version = wide ? 45 : 20;
        const auto nameLength = static_cast<std::uint32_t>(entry.name.size());
        const auto extraLength = static_cast<std::uint32_t>(extra.size());
        put32(bytes, 0x04034b50);
        put16(bytes, version), put16(bytes, 0), put16(bytes, method), put16(bytes, 0), put16(bytes, 0x21);
        put32(bytes, crc), put32(bytes, packed), put32(bytes, size);
        put16(bytes, nameLength), put16(bytes, extraLength);
        bytes += entry.name;
        bytes += extra;
        bytes += stored;
        put32(central, 0x02014b50);
        put16(central, (3u << 8) | 45u), put16(central, version), put16(central, 0), put16(central, method);
        put16(central, 0), put16(central, 0x21);
        put32(central, crc), put32(central, packed), put32(central, size);
        put16(central, nameLength), put16(central, extraLength), put16(central, 0), put16(central, 0),
            put16(central, 0);
        put32(central, entry.mode << 16), put32(central, offset);
        central += entry.name;
        central += extra;
    }
    const auto centralOffset = static_cast<std::uint32_t>(bytes.size());
    bytes += central;
    put32(bytes, 0x06054b50);
    put16(bytes, 0), put16(bytes, 0);
    put16(bytes, static_cast<std::uint32_t>(entries.size())), put16(bytes, static_cast<std::uint32_t>(entries.size()));
    put32(bytes, static_cast<std::uint32_t>(central.size())), put32(bytes, centralOffset), put16(bytes, 0);
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + archive.string());
}

// Every path below `root`, folders included, in order.
inline std::vector<std::string> treeListing(const std::filesystem::path& root) {
    std::vector<std::string> paths;
    if (!std::filesystem::exists(root)) return paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        paths.push_back(std::filesystem::relative(entry.path(), root).string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace ploven::zipTesting
