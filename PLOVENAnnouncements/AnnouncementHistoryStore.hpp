#pragma once

// The history as one JSON file (sorted keys, indented, ISO-8601 dates in whole seconds), written
// atomically into a private folder: the folder created 0700, the file 0600.

#include "PLOVENAnnouncements/AnnouncementHistory.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace ploven {

// The file exists but is not a history: its text is the reason.
class AnnouncementHistoryStoreError final : public std::runtime_error {
public:
    enum class Kind { corrupt };

    static AnnouncementHistoryStoreError corrupt(const std::string& message) { return AnnouncementHistoryStoreError(message); }

    Kind kind() const { return Kind::corrupt; }

    friend bool operator==(const AnnouncementHistoryStoreError& a, const AnnouncementHistoryStoreError& b) {
        return std::string(a.what()) == b.what();
    }

private:
    explicit AnnouncementHistoryStoreError(const std::string& message) : std::runtime_error(message) {}
};

class AnnouncementHistoryStore {
public:
    explicit AnnouncementHistoryStore(std::filesystem::path fileURL) : fileURL_(std::move(fileURL)) {}

    // "<applicationSupport>/PLOVEN/Announcements/AnnouncementHistory.json".
    static std::filesystem::path defaultLocation(const std::filesystem::path& applicationSupport);

    const std::filesystem::path& fileURL() const { return fileURL_; }

    // An empty history when there is no file (nothing is created). Throws std::system_error when the
    // file cannot be read, AnnouncementHistoryStoreError when it is no history of schema 1.
    AnnouncementHistory load() const;
    // Throws std::system_error (or JSONEncodingError); the file then holds what it held before.
    void save(const AnnouncementHistory& history) const;

private:
    std::filesystem::path fileURL_;
};

}  // namespace ploven
