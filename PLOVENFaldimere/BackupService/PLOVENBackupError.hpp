#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// The failures of writing, extracting and validating backup archives, each with its sentence.
// File-system errors and launch errors of the archive tools are not wrapped in it.
class PLOVENBackupError : public std::runtime_error {
public:
    enum class Code {
        unsafePath,
        unsupportedEntry,
        commandFailed,
        invalidManifest,
        integrityFailure,
        managedAttachmentPreflightFailed,
        destinationExists,
        producedArchiveUnavailable,
        invalidSelection,
        damagedArchive,
        otherBackupKind
    };

    static PLOVENBackupError unsafePath(std::string_view path);
    static PLOVENBackupError unsupportedEntry(std::string_view entry);
    // The tool's combined output, or "Unknown archive error." when it was not text.
    static PLOVENBackupError commandFailed(std::string_view output);
    static PLOVENBackupError invalidManifest(std::string_view detail);
    static PLOVENBackupError integrityFailure(std::string_view path);
    static PLOVENBackupError managedAttachmentPreflightFailed(const std::vector<std::string>& items);
    static PLOVENBackupError destinationExists(std::string_view path);
    static PLOVENBackupError producedArchiveUnavailable(std::string_view path);
    static PLOVENBackupError invalidSelection();
    // An archive the tools cannot list or extract whole: what the user is told; the tools' own words
    // go to the log.
    static PLOVENBackupError damagedArchive();
    // A backup of another kind than the restore reads ("data", "model", "System Settings").
    static PLOVENBackupError otherBackupKind(std::string_view found, std::string_view expected);

    Code code() const { return code_; }
    // The case's own value: the path, entry, output or reason it was made with.
    const std::string& payload() const { return payload_; }
    // The same failure with one more sentence after its own.
    PLOVENBackupError appendingSentence(std::string_view sentence) const;

private:
    PLOVENBackupError(Code code, std::string payload, const std::string& message)
        : std::runtime_error(message), code_(code), payload_(std::move(payload)) {}
    Code code_;
    std::string payload_;
};

}  // namespace ploven
