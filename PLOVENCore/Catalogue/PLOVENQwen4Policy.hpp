#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

struct CuratedModel;
struct CuratedModelFile;

// The identity of the pinned hybrid model: one exact published checkpoint with one exact file
// layout. The revision and the digests are build settings; when the revision is not set, no model
// is pinned and `matches` answers false for everything. Every operation may run on any thread;
// none throws, logs or changes anything.
class PLOVENQwen4Policy {
public:
    PLOVENQwen4Policy() = delete;

    static constexpr std::string_view modelID = "CM-QWEN4-35B-A3B-4B";
    static constexpr std::string_view repository = "mlx-community/Qwen4-35B-A3B-4bit";
    // 40 lower-case hexadecimal characters, or empty when the build pins no checkpoint.
    static const std::string_view revision;
    // The context window the pinned model's catalogue record must declare.
    static constexpr std::int64_t contextTokens = std::int64_t{1} << 20;
    // SHA-256 of the checkpoint's "config.json", or empty when the build does not set it.
    static const std::string_view configurationSHA256;
    // 24 GiB; the catalogue record's runtime profile must require exactly this many bytes.
    static constexpr std::int64_t maximumResidentWeightBytes = std::int64_t{24} << 30;

    // The checkpoint's 13 files: seven weight shards and six metadata files.
    static const std::set<std::string>& allowedDataPaths();
    // The checkpoint's files and the installation record of a managed model.
    static const std::set<std::string>& allowedInstallationPaths();

    // Both present and exactly equal to the pinned identity.
    static bool matches(std::optional<std::string_view> modelID, std::optional<std::string_view> revision);

    // The record describes the pinned checkpoint exactly: id, revision, repository, the 13 file
    // paths, the resident weight bytes, the context window, and the digest of the canonical
    // file-list text (so also each entry's size and digest text, letter case included).
    static bool validates(const CuratedModel& model);
    // The same rules against a given revision and file-list digest in place of the build's.
    static bool validates(const CuratedModel& model, std::string_view pinnedRevision,
                          std::string_view pinnedFileListSHA256);
    // One line per entry, sorted by path: path, tab, size in decimal, tab, digest as stored, line feed.
    static std::string canonicalFileListText(const std::vector<CuratedModelFile>& files);

    // Both layout checks refuse a folder whose path holds a symbolic link at any component (or a
    // ".." component).
    // The installed folder holds exactly the allowed installation names, each a regular file
    // without execute bits.
    static bool hasExactInstallationLayout(const std::filesystem::path& folder);
    // The staging folder holds only checkpoint files (some may be missing), each a regular file
    // without execute bits and with a single link.
    static bool hasSafeDownloadLayout(const std::filesystem::path& folder);

private:
    static bool hasSafeLayout(const std::filesystem::path& folder, bool staging);
};

}  // namespace ploven
