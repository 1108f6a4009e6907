/*
 * Decides whether a catalogue record, an identity or a folder on disk is the one pinned
 * checkpoint. The record check compares the plain fields first and ends with a digest over a
 * canonical text of the file list. The folder checks open the directory once without following
 * links, then take both the listing and each entry's attributes from that open directory. The
 * allowed names are built once and shared by the record check and both folder checks.
 */
#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"

#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENCore/Catalogue/PLOVENQwen4PinnedIdentity.hpp"
#include "PLOVENCore/Foundation/FileDescriptor.hpp"
#include "PLOVENCore/Foundation/PLOVENBeneathDirectory.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ploven {

namespace {

// Allowed in an installed folder but not among the data paths, so a staging folder that contains
// it is refused.
constexpr std::string_view installationRecordName = "PLOVENInstallation.json";

constexpr std::array<std::string_view, 6> metadataFileNames{
    "config.json",    "generation_config.json", "model.safetensors.index.json", "preprocessor_config.json",
    "tokenizer.json", "tokenizer_config.json"};

// Sets both how many shard names are made and the total written inside each name.
constexpr int weightShardCount = 7;

// Opens the folder with no symbolic link followed at any component of its path: O_NOFOLLOW alone
// would still follow a linked parent, or a link named with a trailing separator. A ".." component
// is refused, as beneath a directory.
int openWithoutLinks(const std::filesystem::path& folder) {
    constexpr int flags = O_RDONLY | O_DIRECTORY;
    const std::string_view path = folder.native();
    // A relative path is resolved from the current working directory.
    if (!path.starts_with('/')) return PLOVENBeneathDirectory::openBeneath(AT_FDCWD, path, flags);
    // O_PATH gives a descriptor that serves only as a starting point, so read permission on "/" is
    // not needed.
    const FileDescriptor top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0) return -1;
    // Beneath "/" the path is relative: its leading separators go (all of them for "/" itself).
    const std::size_t start = path.find_first_not_of('/');
    // "/data/models" is opened as "data/models". "/" has nothing left after its separators and is
    // opened as ".".
    return PLOVENBeneathDirectory::openBeneath(top.get(), start == std::string_view::npos ? "." : path.substr(start),
                                               flags);
}

// A folder opened without following a link, so that its listing and the attribute reads of its
// entries all see the same folder even if its path is replaced meanwhile.
class OpenFolder {
public:
    // Failure is not thrown but shows in isOpen(), which has to be checked before the other
    // methods use the stream.
    explicit OpenFolder(const std::filesystem::path& folder) {
        const int descriptor = openWithoutLinks(folder);
        if (descriptor < 0) return;
        stream_ = ::fdopendir(descriptor);
        // On success the stream owns the descriptor and closedir closes it. On failure it still
        // belongs to this constructor and would leak.
        if (stream_ == nullptr) ::close(descriptor);
    }
    ~OpenFolder() {
        if (stream_ != nullptr) ::closedir(stream_);
    }
    // A copy would close the same stream twice.
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    bool isOpen() const { return stream_ != nullptr; }

    // Every entry's name, hidden ones included, in listing order; no value when listing fails.
    std::optional<std::vector<std::string>> entryNames() {
        std::vector<std::string> names;
        for (;;) {
            // readdir returns null both at the end and on an error, and leaves errno alone at the
            // end. Clearing it before each call is what tells the two apart.
            errno = 0;
            const dirent* entry = ::readdir(stream_);
            if (entry == nullptr) {
                if (errno != 0) return std::nullopt;
                return names;
            }
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
    }

    // The attributes of the entry itself; a link is not followed.
    std::optional<struct stat> entryStatus(const std::string& name) const {
        struct stat status {};
        // The name is looked up in the open directory, not through the folder's path. The
        // descriptor belongs to the stream and must not be closed here.
        if (::fstatat(::dirfd(stream_), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        return status;
    }

private:
    DIR* stream_ = nullptr;
};

}  // namespace

const std::string_view PLOVENQwen4Policy::revision = pinnedQwen4::revision;
const std::string_view PLOVENQwen4Policy::configurationSHA256 = pinnedQwen4::configurationSHA256;

const std::set<std::string>& PLOVENQwen4Policy::allowedDataPaths() {
    // Filled on first use; the language makes that initialization run once even when several
    // threads arrive together.
    static const std::set<std::string> paths = [] {
        std::set<std::string> result;
        for (int shard = 1; shard <= weightShardCount; ++shard) {
            // The names run from "model-00001-of-00007.safetensors" to
            // "model-00007-of-00007.safetensors", 32 characters each, so 40 leave room for the
            // terminator.
            std::array<char, 40> name{};
            std::snprintf(name.data(), name.size(), "model-%05d-of-%05d.safetensors", shard, weightShardCount);
            result.emplace(name.data());
        }
        result.insert(metadataFileNames.begin(), metadataFileNames.end());
        return result;
    }();
    return paths;
}

const std::set<std::string>& PLOVENQwen4Policy::allowedInstallationPaths() {
    static const std::set<std::string> paths = [] {
        std::set<std::string> result = allowedDataPaths();
        result.emplace(installationRecordName);
        return result;
    }();
    return paths;
}

bool PLOVENQwen4Policy::matches(std::optional<std::string_view> modelID, std::optional<std::string_view> revision) {
    // With no pinned revision, an empty revision must not match.
    if (PLOVENQwen4Policy::revision.empty()) return false;
    // The parameters hide the class constants of the same names, so the constants have to be
    // qualified; otherwise each parameter would be compared with itself.
    return modelID && *modelID == PLOVENQwen4Policy::modelID && revision && *revision == PLOVENQwen4Policy::revision;
}

bool PLOVENQwen4Policy::validates(const CuratedModel& model) {
    return validates(model, revision, pinnedQwen4::fileListSHA256);
}

bool PLOVENQwen4Policy::validates(const CuratedModel& model, std::string_view pinnedRevision,
                                  std::string_view pinnedFileListSHA256) {
    if (model.id != modelID) return false;
    if (pinnedRevision.empty() || !model.revision || *model.revision != pinnedRevision) return false;
    if (model.repository != repository) return false;
    const auto& allowed = allowedDataPaths();
    // Count and set are both needed. Fourteen entries with one path repeated still form the right
    // set but fail the count; thirteen with a repeat pass the count but form a set of twelve.
    if (model.files.size() != allowed.size()) return false;
    std::set<std::string> paths;
    for (const CuratedModelFile& file : model.files) paths.insert(file.path);
    if (paths != allowed) return false;
    if (!model.runtimeProfile ||
        model.runtimeProfile->requiredBytes != static_cast<std::uint64_t>(maximumResidentWeightBytes)) {
        return false;
    }
    if (model.contextWindowTokens != contextTokens) return false;
    // An unset digest refuses the model instead of skipping the comparison. Hashing comes last,
    // after the cheaper tests.
    return !pinnedFileListSHA256.empty() && SHA256::hex(canonicalFileListText(model.files)) == pinnedFileListSHA256;
}

std::string PLOVENQwen4Policy::canonicalFileListText(const std::vector<CuratedModelFile>& files) {
    // Sorts pointers, so the caller's list keeps its order and no entry is copied.
    std::vector<const CuratedModelFile*> sorted;
    sorted.reserve(files.size());
    for (const CuratedModelFile& file : files) sorted.push_back(&file);
    // With distinct paths the text is the same whatever order the catalogue lists the files in.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const CuratedModelFile* a, const CuratedModelFile* b) { return a->path < b->path; });
    std::string text;
    for (const CuratedModelFile* file : sorted) {
        // This layout is what the pinned digest was taken over, so a changed separator, or a
        // missing final line feed, makes every comparison fail.
        text += file->path;
        text += '\t';
        text += std::to_string(file->sizeBytes);
        text += '\t';
        text += file->sha256;
        text += '\n';
    }
    return text;
}

bool PLOVENQwen4Policy::hasExactInstallationLayout(const std::filesystem::path& folder) {
    return hasSafeLayout(folder, false);
}

bool PLOVENQwen4Policy::hasSafeDownloadLayout(const std::filesystem::path& folder) {
    return hasSafeLayout(folder, true);
}

bool PLOVENQwen4Policy::hasSafeLayout(const std::filesystem::path& folder, bool staging) {
    OpenFolder opened(folder);
    if (!opened.isOpen()) return false;
    const auto names = opened.entryNames();
    if (!names) return false;

    // Staging asks for a subset, so a download in progress passes, and so does an empty folder.
    // The installed layout asks for exactly the allowed set.
    if (staging) {
        const auto& allowed = allowedDataPaths();
        for (const std::string& name : *names) {
            if (!allowed.contains(name)) return false;
        }
    } else if (std::set<std::string>(names->begin(), names->end()) != allowedInstallationPaths()) {
        return false;
    }

    for (const std::string& name : *names) {
        const auto status = opened.entryStatus(name);
        // The attributes are those of the entry itself, so a link is refused here even when it
        // points to a regular file.
        if (!status || !S_ISREG(status->st_mode)) return false;
        // Any one of the three execute bits is enough to refuse: 0644 passes, 0744 does not.
        if ((status->st_mode & 0111) != 0) return false;
        // A second hard link would let the staged file be changed through a name outside this
        // folder.
        if (staging && status->st_nlink != 1) return false;
    }
    return true;
}

}  // namespace ploven
