/*
 * Compares an installed model folder with its catalogue record and hands out descriptors for the
 * files that matched. `check` asks the policy about the record and the folder first, then hashes
 * the listed files in record order and keeps an identity for each path. `VerifiedFiles::open`
 * later compares a newly opened file with that identity. Every mismatch throws, so `check` returns
 * a result only after the whole list has passed.
 */
#include "PLOVENDORUravuza/Flash/PLOVENQwen4Integrity.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

namespace ploven {

namespace {

[[noreturn]] void integrityFailure() { flashError::fail("model_file_integrity"); }

}  // namespace

PLOVENQwen4Integrity::Policy PLOVENQwen4Integrity::Policy::pinned() {
    return {[](const CuratedModel& model) { return PLOVENQwen4Policy::validates(model); },
            [](const std::filesystem::path& folder) { return PLOVENQwen4Policy::hasExactInstallationLayout(folder); }};
}

std::string_view PLOVENQwen4Integrity::configurationSHA256() {
    static const std::string_view digest = PLOVENQwen4Policy::configurationSHA256;
    return digest;
}

PLOVENQwen4Integrity::VerifiedFiles::VerifiedFiles(
    std::filesystem::path directory,
    std::map<std::string, PLOVENBoundedFileHashSession::Identity, std::less<>> identities)
    : directory_(std::move(directory)), identities_(std::move(identities)) {}

FileDescriptor PLOVENQwen4Integrity::VerifiedFiles::open(std::string_view relativePath) const {
    const auto verified = identities_.find(relativePath);
    if (verified == identities_.end()) integrityFailure();
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    FileDescriptor file(::open((directory_ / verified->first).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0) integrityFailure();
    // The status comes from the open descriptor, not from the path, so the file compared here is
    // the very one returned, even if the path is renamed meanwhile.
    if (status.st_size < 0 || PLOVENBoundedFileHashSession::Identity::of(status) != verified->second) {
        integrityFailure();
    }
    return file;
}

PLOVENQwen4Integrity::VerifiedFiles PLOVENQwen4Integrity::check(const std::filesystem::path& directory,
                                                               const CuratedModel& model, PLOVENFlashLoadStatus& status,
                                                               const std::stop_token& stop, const Policy& policy) {
    if (!policy.validates(model) || !policy.hasExactInstallationLayout(directory)) {
        flashError::fail("unexpected_model_files");
    }
    // The sum is needed before hashing starts, as the divisor of the percentage. Sizes below 1 add
    // nothing here and are refused in the hashing loop.
    std::uint64_t total = 0;
    for (const auto& file : model.files) {
        const auto sum = file.sizeBytes > 0 ? checkedAdd(total, static_cast<std::uint64_t>(file.sizeBytes)) : total;
        if (!sum) integrityFailure();
        total = *sum;
    }
    std::map<std::string, PLOVENBoundedFileHashSession::Identity, std::less<>> identities;
    std::uint64_t done = 0;
    // Empty at first, so it differs from any number and the first chunk always writes a message,
    // even at 0%.
    std::optional<std::uint64_t> lastPercent;
    for (const auto& file : model.files) {
        PLOVENFlashJSONGrammar::checkCancellation(stop);
        if (file.sizeBytes < 1) integrityFailure();
        // Opened beneath the folder: no symbolic link is followed and the path cannot leave it.
        PLOVENBoundedFileHashSession hasher(directory, file.path, static_cast<std::uint64_t>(file.sizeBytes));
        while (hasher.readNextChunk()) {
            PLOVENFlashJSONGrammar::checkCancellation(stop);
            // With files of 300 and 100 bytes, 50 bytes into the second gives 350 * 100 / 400 =
            // 87.5, shown as 87%. The divisor is at least 1, because the current file's size was
            // checked above.
            const auto hashed = static_cast<long double>(done + hasher.bytesRead());
            const auto percent = static_cast<std::uint64_t>(hashed * 100 / static_cast<long double>(total));
            if (percent != lastPercent) {
                lastPercent = percent;
                status.setMessage(std::string(progressPrefix) + std::to_string(percent) + "%");
                std::this_thread::yield();
            }
        }
        if (hasher.finalize() != file.sha256) integrityFailure();
        // Recorded only once the digest has matched, so `open` can't find a path whose content
        // failed.
        identities.emplace(file.path, hasher.identityBefore());
        done += hasher.bytesRead();
    }
    return VerifiedFiles(directory, std::move(identities));
}

}  // namespace ploven
