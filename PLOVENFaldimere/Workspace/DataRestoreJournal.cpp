/*
 * Keeps a small JSON record on disk for as long as a data restore runs, so that the next start can
 * tell whether it finished. begin writes the record from the backup's manifest and end deletes it,
 * so a record found at startup means that end was not reached. interruptedRestoreNotice then
 * compares the record with the stored sessions and the attachment files and turns the differences
 * into one sentence. The field names written by begin are the ones read back here and in
 * isInstalled, so both sides have to change together.
 */
#include "PLOVENFaldimere/Workspace/DataRestoreJournal.hpp"

#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"

#include <fstream>
#include <iterator>
#include <set>

namespace ploven {

namespace fs = std::filesystem;

namespace {

// A journal with another number gives no notice, though it is still removed.
constexpr int journalSchemaVersion = 1;
// A notice names this many items at most, then how many more there are.
constexpr std::size_t namedItemLimit = 10;

// An installed copy is written whole and renamed into place, so one of the recorded size is the copy.
bool isInstalled(const UUID& sessionID, const Json& attachment) {
    const auto id = UUID::parse(attachment.at("id").get<std::string>());
    if (!id) return false;
    const fs::path file = *AttachmentImportService::managedAttachmentsDirectory(sessionID) / id->uuidString() /
                          fs::path(attachment.at("fileName").get<std::string>()).filename();
    std::error_code error;
    // symlink_status does not follow links, so a symbolic link at this path does not count as the
    // copy.
    const auto status = fs::symlink_status(file, error);
    // The order matters: the size is asked only of a regular file, and the last test reads the
    // error that file_size has just set.
    return !error && status.type() == fs::file_type::regular &&
           fs::file_size(file, error) == attachment.at("byteCount").get<std::uint64_t>() && !error;
}

}  // namespace

fs::path DataRestoreJournal::file() { return Locations::dataRoot() / "PLOVEN" / "DataRestoreJournal.json"; }

void DataRestoreJournal::begin(const PLOVENDataBackupManifest& manifest) {
    Json sessions = Json::array();
    for (const auto& session : manifest.sessions) {
        Json attachments = Json::array();
        for (const auto& attachment : session.attachments) {
            attachments.push_back({{"id", attachment.id.uuidString()},
                                   {"fileName", fs::path(attachment.displayName).filename().string()},
                                   {"byteCount", attachment.byteCount}});
        }
        sessions.push_back(
            {{"id", session.id.uuidString()}, {"title", session.title}, {"attachments", std::move(attachments)}});
    }
    writeFileAtomically(file(),
                        documentText(Json{{"schemaVersion", journalSchemaVersion}, {"sessions", std::move(sessions)}}));
}

void DataRestoreJournal::end() {
    std::error_code ignored;
    // The error_code overload does not throw, and a journal that is already gone is no error.
    fs::remove(file(), ignored);
}

std::optional<std::string> DataRestoreJournal::interruptedRestoreNotice(const std::vector<PLOVENSession>& stored) {
    std::ifstream input(file(), std::ios::binary);
    if (!input) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    input.close();
    // Removed before it is parsed, so a damaged journal is reported once and not at every start.
    // The stream is closed first because Windows refuses to delete a file that is open.
    end();
    std::set<UUID> storedIDs;
    for (const auto& session : stored) storedIDs.insert(session.id);
    std::vector<std::string> missing;
    try {
        const Json journal = parseJSON(text);
        if (journal.at("schemaVersion") != journalSchemaVersion) return std::nullopt;
        for (const Json& session : journal.at("sessions")) {
            const auto id = UUID::parse(session.at("id").get<std::string>());
            const std::string title = "the Session \"" + session.at("title").get<std::string>() + "\"";
            // A missing session stands for its attachments too: they are not listed one by one.
            if (!id || !storedIDs.contains(*id)) {
                missing.push_back(title);
                continue;
            }
            for (const Json& attachment : session.at("attachments")) {
                // A field missing from the entry throws, and the general sentence below then
                // replaces the names gathered so far.
                if (!isInstalled(*id, attachment))
                    missing.push_back(attachment.at("fileName").get<std::string>() + " of " + title);
            }
        }
    } catch (const std::exception&) {
        // A journal that cannot be read still says that a restore was cut short.
        return "The last data restore was interrupted before it finished. Restore the same backup again to finish it.";
    }
    if (missing.empty()) return std::nullopt;
    std::string named;
    // With 12 missing items, ten are named and the text ends in "; and 2 more".
    for (std::size_t index = 0; index < missing.size() && index < namedItemLimit; ++index) {
        named += (index == 0 ? "" : "; ") + missing[index];
    }
    if (missing.size() > namedItemLimit) named += "; and " + std::to_string(missing.size() - namedItemLimit) + " more";
    return "The last data restore was interrupted before it finished. Not restored: " + named +
           ". Restore the same backup again to finish it.";
}

}  // namespace ploven
