/*
 * Builds each backup failure from a code, a payload and a finished sentence that becomes what().
 * The constructor is private, so a new kind of failure needs its own code and factory here. Texts
 * passed as views are copied into the error, which can therefore outlive them as it travels up the
 * stack.
 */
#include "PLOVENFaldimere/BackupService/PLOVENBackupError.hpp"

namespace ploven {

PLOVENBackupError PLOVENBackupError::unsafePath(std::string_view path) {
    return {Code::unsafePath, std::string(path), "The backup contains an unsafe path: " + std::string(path)};
}

PLOVENBackupError PLOVENBackupError::unsupportedEntry(std::string_view entry) {
    return {Code::unsupportedEntry, std::string(entry), "The backup contains an unsupported entry: " + std::string(entry)};
}

// The output stands in both the payload and the sentence, so whatever file names the tool printed
// travel with both.
PLOVENBackupError PLOVENBackupError::commandFailed(std::string_view output) {
    return {Code::commandFailed, std::string(output),
            "PLOVEN could not create or read the ZIP archive: " + std::string(output)};
}

PLOVENBackupError PLOVENBackupError::invalidManifest(std::string_view detail) {
    return {Code::invalidManifest, std::string(detail), "The backup manifest is invalid: " + std::string(detail)};
}

PLOVENBackupError PLOVENBackupError::integrityFailure(std::string_view path) {
    return {Code::integrityFailure, std::string(path),
            "Backup integrity verification failed for " + std::string(path) + "."};
}

// Payload and sentence carry the same joined list: "a" and "b" give "a; b". An empty list still
// makes an error, with an empty payload.
PLOVENBackupError PLOVENBackupError::managedAttachmentPreflightFailed(const std::vector<std::string>& items) {
    std::string joined;
    for (const auto& item : items) {
        if (!joined.empty()) joined += "; ";
        joined += item;
    }
    return {Code::managedAttachmentPreflightFailed, joined,
            "PLOVEN cannot create a complete backup because managed attachment verification failed: " + joined};
}

PLOVENBackupError PLOVENBackupError::destinationExists(std::string_view path) {
    return {Code::destinationExists, std::string(path), "The destination already exists: " + std::string(path)};
}

PLOVENBackupError PLOVENBackupError::producedArchiveUnavailable(std::string_view path) {
    return {Code::producedArchiveUnavailable, std::string(path),
            "The verified backup archive is missing, empty, or not a regular file at: " + std::string(path)};
}

PLOVENBackupError PLOVENBackupError::invalidSelection() {
    return {Code::invalidSelection, {}, "Select at least one backup category."};
}

PLOVENBackupError PLOVENBackupError::damagedArchive() {
    return {Code::damagedArchive, {},
            "This file is not a complete PLOVEN backup; it may be damaged or cut short. Nothing was changed."};
}

// The payload keeps only the kind that was found; the expected kind stands in the sentence alone.
PLOVENBackupError PLOVENBackupError::otherBackupKind(std::string_view found, std::string_view expected) {
    return {Code::otherBackupKind, std::string(found),
            "This is a " + std::string(found) + " backup, not a " + std::string(expected) + " backup."};
}

// Makes a new error and leaves this one as it was. Code and payload stay equal, so code that tells
// failures apart by them sees the same failure; only what() grows.
PLOVENBackupError PLOVENBackupError::appendingSentence(std::string_view sentence) const {
    return {code_, payload_, std::string(what()) + " " + std::string(sentence)};
}

}  // namespace ploven
