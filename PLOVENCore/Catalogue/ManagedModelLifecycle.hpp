#pragma once

#include "PLOVENCore/Catalogue/CuratedModel.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace ploven {

// Why a managed model folder was not removed; `what()` is the sentence the user sees.
class ManagedModelLifecycleError : public std::runtime_error {
public:
    enum class Code { installationRecordMissing, installationRecordMismatch, unsafeManagedPath };

    explicit ManagedModelLifecycleError(Code code);
    Code code() const { return code_; }

    static std::string_view sentence(Code code);

    friend bool operator==(const ManagedModelLifecycleError& a, const ManagedModelLifecycleError& b) {
        return a.code_ == b.code_;
    }

private:
    Code code_;
};

template <>
struct EnumNames<ManagedModelLifecycleError::Code> {
    static constexpr std::array<std::string_view, 3> names{"installationRecordMissing", "installationRecordMismatch",
                                                           "unsafeManagedPath"};
};

// The file-system operations of a removal, replaceable so that tests can make them fail.
class ManagedModelFileManager {
public:
    virtual ~ManagedModelFileManager() = default;
    // Renames; fails (std::system_error) when something exists at `destination`.
    virtual void moveItem(const std::filesystem::path& source, const std::filesystem::path& destination);
    // Removes the item and, for a folder, its contents; a link is removed, never followed.
    virtual void removeItem(const std::filesystem::path& path);

    // The process's own file manager.
    static ManagedModelFileManager& standard();
};

class ManagedModelLifecycle {
public:
    ManagedModelLifecycle() = delete;

    // Removes `<root>/<model.id>` after checking that it is a real folder directly under the root
    // whose installation record names this model, repository and revision. The folder is renamed
    // to a hidden ".removal-<id>-<UUID>" sibling first and deleted there, its installation record
    // last. Answers the catalogue's total file size. Throws `ManagedModelLifecycleError` for every
    // refusal (nothing touched), or the file system's error when the rename or deletion fails;
    // after a failed deletion the remains stay in their ".removal-" sibling, where the library's
    // start-up clean-up deletes them, and the model's folder is gone.
    static std::int64_t removeManagedInstallation(const CuratedModel& model, const std::filesystem::path& root,
                                                  ManagedModelFileManager& fileManager =
                                                      ManagedModelFileManager::standard());
};

}  // namespace ploven
