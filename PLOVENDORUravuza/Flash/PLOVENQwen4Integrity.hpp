#pragma once

#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENCore/Foundation/FileDescriptor.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENBoundedFileHashSession.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashLoadStatus.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>

namespace ploven {

// Proof that an installed model folder is exactly the pinned one: the catalogue record is the
// pinned record, the folder holds exactly the pinned layout, and every file has its approved size
// and SHA-256.
class PLOVENQwen4Integrity {
public:
    // Which records and folders count as the pinned model; the pinned policy by default.
    struct Policy {
        std::function<bool(const CuratedModel&)> validates;
        std::function<bool(const std::filesystem::path&)> hasExactInstallationLayout;
        static Policy pinned();
    };

    // The files as they were hashed. A file replaced or changed after the check would load
    // unverified, so every later open goes through `open`, which compares the opened file with
    // the identity recorded while it was hashed.
    class VerifiedFiles {
    public:
        VerifiedFiles() = default;
        VerifiedFiles(std::filesystem::path directory,
                      std::map<std::string, PLOVENBoundedFileHashSession::Identity, std::less<>> identities);

        // A read-only descriptor of a verified file; "model_file_integrity" when the path is not
        // among the verified files or now names another file or changed content.
        FileDescriptor open(std::string_view relativePath) const;
        const std::map<std::string, PLOVENBoundedFileHashSession::Identity, std::less<>>& identities() const {
            return identities_;
        }

    private:
        std::filesystem::path directory_;
        std::map<std::string, PLOVENBoundedFileHashSession::Identity, std::less<>> identities_;
    };

    static constexpr std::string_view progressPrefix = "Verifying model · ";

    // The approved SHA-256 of the pinned model's config.json.
    static std::string_view configurationSHA256();

    // Hashes every listed file in 1 MiB chunks, writing "Verifying model · N%" into `status` as
    // the whole percentage changes. Throws "unexpected_model_files", "model_file_integrity", the
    // cancellation error or the file hasher's errors; stops at the first failing file.
    static VerifiedFiles check(const std::filesystem::path& directory, const CuratedModel& model,
                               PLOVENFlashLoadStatus& status, const std::stop_token& stop = {},
                               const Policy& policy = Policy::pinned());
};

}  // namespace ploven
