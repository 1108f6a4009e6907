// The installer's view of staging folders and other leftovers, from the disk alone.

#include "PLOVENFaldimere/ModelInstallation/ManagedModelInstaller.hpp"

#include "PLOVENFaldimere/ModelInstallation/ManagedModelDownloadJournal.hpp"

#include "PLOVENCore/Catalogue/CatalogueTextRules.hpp"
#include "PLOVENCore/Catalogue/ModelAcknowledgementStore.hpp"
#include "PLOVENCore/Foundation/FileDescriptor.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Foundation/TaskContext.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace ploven {

namespace {

namespace fs = std::filesystem;

// Fixed read size for hashExistingFile, so memory use stays the same however large the model file
// is, and cancellation is noticed at least once per piece read.
constexpr std::size_t hashPieceBytes = 1024 * 1024;
constexpr std::size_t maximumIdentifierLength = 128;

// Compares ASCII ranges directly because std::isalnum depends on the locale and is undefined for
// negative char values.
bool isIdentifierCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// Letters, digits, ".", "_" and "-", starting with a letter or digit (so never "." or "..").
bool isStrictIdentifier(std::string_view text) {
    if (text.empty() || text.size() > maximumIdentifierLength) return false;
    const char first = text.front();
    if (first == '.' || first == '_' || first == '-') return false;
    return std::all_of(text.begin(), text.end(), isIdentifierCharacter);
}

// Upper-case hex is refused, so one revision has exactly one spelling in folder and journal names.
bool isLowerHexRevision(std::string_view text) {
    return text.size() == catalogueText::revisionLength &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Path to approved size; none when a path is named twice.
std::optional<std::map<std::string, std::int64_t>> expectedSizes(const CuratedModel& model) {
    std::map<std::string, std::int64_t> sizes;
    for (const auto& file : model.files) {
        // emplace reports false for a path already present. Two entries could approve different
        // sizes for one file, so the whole manifest gives no answer and hasSafeStaging refuses it.
        if (!sizes.emplace(file.path, file.sizeBytes).second) return std::nullopt;
    }
    return sizes;
}

// Splits at "/" and drops empty names, so "a//b" gives "a" and "b". When no slash is left, find
// returns npos and the clamp to the path's length yields the last name; start then passes the end
// and the loop stops.
std::vector<std::string> pieces(std::string_view path) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        if (end > start) result.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// Every ancestor folder of a manifest file, without the file itself: "a/b/c.bin" yields "a" and
// "a/b", while a top-level "c.bin" yields nothing.
std::set<std::string> allowedFolders(const CuratedModel& model) {
    std::set<std::string> folders;
    for (const auto& file : model.files) {
        auto parts = pieces(file.path);
        if (parts.empty()) continue;
        parts.pop_back();
        std::string prefix;
        for (const auto& part : parts) {
            prefix = prefix.empty() ? part : prefix + "/" + part;
            folders.insert(prefix);
        }
    }
    return folders;
}

}  // namespace

// The id and revision enter a path only after hasSafeIdentity has accepted them. obsoleteLeftovers
// builds the same name by hand to recognise live folders, so both must change together, or
// start-up clean-up would list a current download for deletion.
std::optional<fs::path> ManagedModelInstaller::stagingFolder(const CuratedModel& model, const fs::path& root) {
    if (!model.revision || !hasSafeIdentity(model)) return std::nullopt;
    return root / (".install-" + model.id + "-" + *model.revision);
}

// A trailing slash leaves the path without a file name, so it is dropped first. "/x/Models" and
// "/x/Models/" both give "/x/Compliance", beside the models folder; any other root such as
// "/x/Other" gives "/x/Other/Compliance", inside it.
fs::path ManagedModelInstaller::complianceFolder(const fs::path& root) {
    const fs::path trimmed = root.has_filename() ? root : root.parent_path();
    if (trimmed.filename() == "Models") return trimmed.parent_path() / "Compliance";
    return trimmed / "Compliance";
}

// A missing revision passes here, so callers that need one test for it themselves. The repository
// must be exactly "owner/name": it is split at the first slash, and a second slash would land in
// the name part, where the identifier rule refuses it.
bool ManagedModelInstaller::hasSafeIdentity(const CuratedModel& model) {
    if (!isStrictIdentifier(model.id)) return false;
    if (model.revision && !isLowerHexRevision(*model.revision)) return false;
    const auto slash = model.repository.find('/');
    if (slash == std::string::npos) return false;
    return isStrictIdentifier(std::string_view(model.repository).substr(0, slash)) &&
           isStrictIdentifier(std::string_view(model.repository).substr(slash + 1));
}

bool ManagedModelInstaller::isSafeManifestPath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    // Running while start is at most the length makes the last name go through the same checks.
    // For "a/b" the pieces are "a" (start 0) and "b" (start 2), then start becomes 4 and the loop
    // ends; "a//b" fails on its empty middle piece.
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto piece = path.substr(start, end - start);
        if (piece.empty() || piece == "." || piece == "..") return false;
        // The cast matters where char is signed: bytes of UTF-8 names from 0x80 up would otherwise
        // be negative, compare below 0x20 and be refused as control characters.
        if (std::any_of(piece.begin(), piece.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// One unexpected entry makes the whole folder unsafe: a link, a special file, an unknown name, a
// folder no manifest path needs, or a file above its approved size. Missing and partial files are
// fine, since an interrupted download leaves both.
bool ManagedModelInstaller::hasSafeStaging(const CuratedModel& model, const fs::path& root) {
    const auto staging = stagingFolder(model, root);
    if (!staging) return false;
    std::error_code error;
    // symlink_status looks at the entry itself, so a link put in place of the staging folder is
    // refused rather than followed.
    const auto status = fs::symlink_status(*staging, error);
    if (error || status.type() != fs::file_type::directory) return false;
    // Resolves links in the folders above staging once. The walk starts from this same base, so
    // the purely textual lexically_relative below yields clean manifest-style paths.
    const fs::path base = fs::canonical(*staging, error);
    if (error) return false;
    const auto sizes = expectedSizes(model);
    if (!sizes) return false;
    const auto folders = allowedFolders(model);

    fs::recursive_directory_iterator walk(base, fs::directory_options::skip_permission_denied, error);
    if (error) return false;
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error) return false;
        const auto entryStatus = walk->symlink_status(error);
        if (error) return false;
        if (entryStatus.type() == fs::file_type::symlink) return false;
        const std::string relative = walk->path().lexically_relative(base).generic_string();
        // The rule manifest paths follow: "..data" is a name, ".." a way out.
        if (!isSafeManifestPath(relative)) return false;
        if (entryStatus.type() == fs::file_type::directory) {
            if (!folders.contains(relative)) return false;
            continue;
        }
        if (entryStatus.type() != fs::file_type::regular) return false;
        const auto expected = sizes->find(relative);
        if (expected == sizes->end()) return false;
        const auto size = walk->file_size(error);
        // With 100 approved bytes, 60 or 100 pass and 101 fails. A negative approved size is
        // raised to 0 first, because converting it to unsigned would turn it into a huge limit.
        if (error || size > static_cast<std::uintmax_t>(std::max<std::int64_t>(expected->second, 0))) return false;
    }
    // A failed increment turns the iterator into the end iterator, so the loop can finish without
    // entering its body again. The error then shows only here, and an incomplete walk must not
    // count as safe.
    return !error;
}

// Unusable entries are skipped one by one and the rest still count, unlike resumableProgress,
// which gives up at the first of them. Without a staging folder the answer is 0.
std::int64_t ManagedModelInstaller::resumableRetainedBytes(const CuratedModel& model, const fs::path& root) {
    const auto staging = stagingFolder(model, root);
    if (!staging) return 0;
    std::int64_t sum = 0;
    for (const auto& file : model.files) {
        if (!isSafeManifestPath(file.path)) continue;
        std::error_code error;
        const fs::path target = *staging / file.path;
        const auto status = fs::symlink_status(target, error);
        if (error || status.type() != fs::file_type::regular) continue;
        const auto size = fs::file_size(target, error);
        if (error || size < 1 || size > static_cast<std::uintmax_t>(std::max<std::int64_t>(file.sizeBytes, 0))) continue;
        sum += static_cast<std::int64_t>(size);
    }
    return sum;
}

std::optional<double> ManagedModelInstaller::resumableProgress(const CuratedModel& model, const fs::path& root) {
    const auto staging = stagingFolder(model, root);
    if (!staging) return std::nullopt;
    std::error_code error;
    // weakly_canonical also accepts a path that does not exist yet; every file is then not found
    // and the result is none instead of an error.
    const fs::path base = fs::weakly_canonical(*staging, error);
    if (error) return std::nullopt;
    double declared = 0;
    double held = 0;
    bool found = false;
    for (const auto& file : model.files) {
        // Added before the file is looked up, so files not yet staged still count towards the
        // whole download.
        declared += static_cast<double>(file.sizeBytes);
        if (!isSafeManifestPath(file.path)) return std::nullopt;
        const fs::path target = base / file.path;
        const auto status = fs::symlink_status(target, error);
        // A missing file can set the error code as well as the not_found type. The type decides,
        // so that a file not yet downloaded is passed over and only real failures end the
        // calculation.
        if (error && status.type() != fs::file_type::not_found) return std::nullopt;
        if (status.type() == fs::file_type::not_found) continue;
        if (status.type() != fs::file_type::regular) return std::nullopt;
        const auto size = fs::file_size(target, error);
        if (error || size < 1 || size > static_cast<std::uintmax_t>(std::max<std::int64_t>(file.sizeBytes, 0))) {
            return std::nullopt;
        }
        held += static_cast<double>(size);
        found = true;
    }
    if (!found || declared < 1) return std::nullopt;
    // With files of 600 and 400 bytes and 250 bytes staged this gives 0.25. Fully staged files
    // give 0.999, not 1.
    return std::min(held / declared, 0.999);
}

// The digest is only fed, never finished, so a caller can add further bytes afterwards. After an
// exception it may already hold part of the file and no longer stands for any whole one.
// O_NOFOLLOW makes opening fail when the file itself is a link.
void ManagedModelInstaller::hashExistingFile(const fs::path& file, SHA256& digest, const std::atomic<bool>* cancelled) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Could not open " + file.string());
    const FileDescriptor handle(fd);
    std::vector<std::uint8_t> piece(hashPieceBytes);
    for (;;) {
        if (cancelled && cancelled->load(std::memory_order_acquire)) throw TaskCancelled();
        const ssize_t n = ::read(fd, piece.data(), piece.size());
        if (n < 0) {
            // An interrupted read has consumed nothing; going round again also checks for
            // cancellation before the retry.
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "Could not read " + file.string());
        }
        if (n == 0) return;
        digest.update(std::span<const std::uint8_t>(piece.data(), static_cast<std::size_t>(n)));
    }
}

std::vector<fs::path> ManagedModelInstaller::obsoleteLeftovers(const std::vector<CuratedModel>& models,
                                                              const fs::path& root) {
    // Names that belong to a revision the catalogue pins now are never leftovers, whichever model's
    // prefix they also happen to carry.
    std::set<std::string> live;
    for (const auto& model : models) {
        if (!hasSafeIdentity(model) || !model.revision) continue;
        live.insert(".install-" + model.id + "-" + *model.revision);
        live.insert(".download-" + model.id + "-" + *model.revision + ".json");
    }
    std::vector<fs::path> leftovers;
    std::error_code error;
    fs::directory_iterator entries(root, error);
    if (error) return leftovers;
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) break;
        const std::string name = entries->path().filename().string();
        if (live.contains(name)) continue;
        for (const auto& model : models) {
            // Only the id is tested here, not the revision, so a model with no pinned revision
            // still claims its old staging folders and journals. They are absent from the live
            // names and therefore all count as leftovers.
            if (!isStrictIdentifier(model.id)) continue;
            const std::string install = ".install-" + model.id + "-";
            const std::string journal = ".download-" + model.id + "-";
            const std::string removal = ".removal-" + model.id + "-";
            const std::string_view view(name);
            const bool isStaging = view.starts_with(install) && isLowerHexRevision(view.substr(install.size()));
            // What follows the prefix must be a whole revision. With ids "a" and "a-b", the folder
            // of "a-b" also starts with the prefix of "a", but the remainder "b-<revision>" is no
            // revision, so "a" does not claim it.
            const bool isJournal = view.starts_with(journal) && view.ends_with(".json") &&
                                   view.size() > journal.size() + 5 &&
                                   isLowerHexRevision(view.substr(journal.size(), view.size() - journal.size() - 5));
            // Removal folders end in a UUID, not a revision, and are never among the live names,
            // so each one that matches is a leftover.
            const bool isRemoval = view.starts_with(removal) && UUID::parse(view.substr(removal.size())).has_value();
            if (isStaging || isJournal || isRemoval) {
                leftovers.push_back(entries->path());
                break;
            }
        }
    }
    // Directory order is unspecified; sorting gives the same list for the same folder contents.
    std::sort(leftovers.begin(), leftovers.end());
    return leftovers;
}

}  // namespace ploven
