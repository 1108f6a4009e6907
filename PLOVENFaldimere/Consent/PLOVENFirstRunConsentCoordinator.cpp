/*
 * Keeps the consent record in memory in step with its file. The file is read once, at
 * construction; after that, accepting writes the file first and then updates memory, and a reset
 * removes the file and clears memory. Both go through `setRecord()`, the one place that sends
 * `recordChanged`.
 */
#include "PLOVENFaldimere/Consent/PLOVENFirstRunConsentCoordinator.hpp"

#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENFaldimere/Consent/PLOVENConsentPolicy.hpp"

#include <cmath>
#include <fstream>
#include <iterator>

namespace ploven {

namespace {

// Owner only, for folders and file alike.
constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;
// A record is a few hundred bytes; anything far larger is not one.
constexpr std::uintmax_t maximumRecordBytes = 1u << 20;

// A missing, oversized or undecodable file all give none, so the caller sees no difference from a
// first run.
std::optional<PLOVENFirstRunConsentRecord> loadRecord(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error) || std::filesystem::file_size(file, error) > maximumRecordBytes ||
        error) {
        return std::nullopt;
    }
    std::ifstream stream(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (!stream.good() && !stream.eof()) {
        return std::nullopt;
    }
    try {
        return PLOVENFirstRunConsentRecord::fromFileText(text);
    } catch (const JSONDecodingError&) {
        return std::nullopt;
    }
}

}  // namespace

std::filesystem::path PLOVENFirstRunConsentCoordinator::defaultRecordFile() {
    return Locations::dataRoot() / std::string(applicationIdentifier) / "Consent" / "FirstRunConsent.json";
}

// `record_` is loaded from `recordFile_`, so `recordFile_` must stay declared before it in the
// class: members are initialised in declaration order.
PLOVENFirstRunConsentCoordinator::PLOVENFirstRunConsentCoordinator(std::optional<std::filesystem::path> recordFile,
                                                                   QObject* parent)
    : QObject(parent), recordFile_(recordFile.value_or(defaultRecordFile())), record_(loadRecord(recordFile_)) {}

// Judged on each call against this build's documents and minimum age, so having a record is not
// enough by itself.
bool PLOVENFirstRunConsentCoordinator::hasConsent() const {
    return record_ && record_->satisfies(PLOVENConsentPolicy::requiredDocuments(), PLOVENConsentPolicy::minimumAgeYears);
}

// Takes the user's confirmations as given; call it only once they are complete.
void PLOVENFirstRunConsentCoordinator::recordAcceptance(const std::string& applicationVersion,
                                                        const std::string& applicationBuild) {
    PLOVENFirstRunConsentRecord record{
        .confirmedMinimumAgeYears = PLOVENConsentPolicy::minimumAgeYears,
        .acceptedAtUTC = Date::fromUnixSeconds(std::floor(Date::now().unixSeconds())),
        .applicationVersion = applicationVersion,
        .applicationBuild = applicationBuild,
    };
    // Copies id, version and digest, so the record says exactly which text was accepted.
    for (const PLOVENConsentDocument& document : PLOVENConsentPolicy::requiredDocuments()) {
        record.acceptedDocuments.push_back({.id = document.id, .version = document.version, .sha256 = document.sha256});
    }
    try {
        writeFileAtomically(recordFile_, record.fileText(), fileMode, folderMode);
    } catch (const std::exception&) {
        // A failed write also drops any earlier record from memory, so consent that was not stored
        // does not count.
        setRecord(std::nullopt);
        return;
    }
    setRecord(std::move(record));
}

// Memory is cleared even if removal fails. After false, the file may still be there and be loaded
// at the next start.
bool PLOVENFirstRunConsentCoordinator::resetForFactoryReset() {
    std::error_code error;
    std::filesystem::remove(recordFile_, error);
    setRecord(std::nullopt);
    return !error;
}

void PLOVENFirstRunConsentCoordinator::setRecord(std::optional<PLOVENFirstRunConsentRecord> record) {
    if (record == record_) {
        return;
    }
    record_ = std::move(record);
    emit recordChanged();
}

}  // namespace ploven
