/*
 * Reads and writes the history as one file. Loading takes the whole text, parses and decodes it,
 * and checks the schema last. A missing file, content that is no history and a system error have
 * three different outcomes, so a caller can tell them apart.
 */
#include "PLOVENAnnouncements/AnnouncementHistoryStore.hpp"

#include "PLOVENCore/Foundation/AtomicFile.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace ploven {

namespace {

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

// The whole file; no value when there is none.
std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file counts as none. Any other failure throws, so that an existing
        // history is not mistaken for an empty one.
        if (errno == ENOENT) return std::nullopt;
        throw std::system_error(errno, std::generic_category(), "open " + path.string());
    }
    std::string text;
    char buffer[65536];
    while (true) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data came; it is simply tried again.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            // Saved first because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "read " + path.string());
        }
        if (count == 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return text;
}

}  // namespace

std::filesystem::path AnnouncementHistoryStore::defaultLocation(const std::filesystem::path& applicationSupport) {
    return applicationSupport / "PLOVEN" / "Announcements" / "AnnouncementHistory.json";
}

AnnouncementHistory AnnouncementHistoryStore::load() const {
    const auto text = readWholeFile(fileURL_);
    if (!text) return AnnouncementHistory();
    AnnouncementHistory history;
    try {
        history = AnnouncementHistory::fromJSON(parseJSON(*text), {.path = "", .form = JSONForm::document});
    } catch (const JSONDecodingError& error) {
        throw AnnouncementHistoryStoreError::corrupt(error.what());
    }
    // Checked after decoding: a file that decodes but carries version 2 is refused with
    // "unsupported schema 2".
    if (history.schemaVersion != AnnouncementHistory::currentSchemaVersion) {
        throw AnnouncementHistoryStoreError::corrupt("unsupported schema " + std::to_string(history.schemaVersion));
    }
    return history;
}

// The complete text is built before the write begins, so a failed encoding does not touch the
// file.
void AnnouncementHistoryStore::save(const AnnouncementHistory& history) const {
    // Missing folders created 0700; ".AnnouncementHistory.json.<UUID>.tmp" written beside the file, then
    // renamed over it.
    writeFileAtomically(fileURL_, documentText(history.toJSON(JSONForm::document)), fileMode, folderMode);
}

}  // namespace ploven
