#pragma once

#include "PLOVENCore/CoreDataSessionRepository/SessionStoreModel.hpp"
#include "PLOVENCore/SessionData/NotebookFolderRepository.hpp"
#include "PLOVENCore/SessionData/ProjectRepository.hpp"
#include "PLOVENCore/SessionData/SessionRepository.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ploven {

class SQLiteDatabase;

// The existing store file matches none of the ten schema versions (or is no database at all).
class CoreDataSessionRepositoryError : public std::runtime_error {
public:
    enum class Code { unsupportedStoreModel };

    explicit CoreDataSessionRepositoryError(Code code);
    Code code() const { return code_; }

    friend bool operator==(const CoreDataSessionRepositoryError& a, const CoreDataSessionRepositoryError& b) {
        return a.code_ == b.code_;
    }

private:
    Code code_;
};

// The session store: sessions, notebooks and notebook folders in one SQLite file (WAL journal,
// full sync, so a save that returned survives a crash). On first use the file is created, or an
// older schema version is converted through a temporary sibling that replaces it in one rename.
// Rows are read leniently: unreadable fields take fixed fallbacks; a row without a readable id is
// skipped. Thread-safe: one mutex serialises the operations; concurrent first callers share one
// load, and a failed load is tried again by the next call.
class CoreDataSessionRepository final : public SessionRepository, public ProjectRepository, public NotebookFolderRepository {
public:
    static constexpr std::string_view modelName = "PLOVENModel";
    static constexpr std::string_view modelVersion = "PLOVENModelV10";
    static constexpr int schemaVersion = 10;

    // "PLOVEN/Database/PLOVEN.sqlite" under the data root.
    static std::filesystem::path defaultStoreURL();

    // Touches no file. An in-memory store keeps no location and starts empty.
    explicit CoreDataSessionRepository(std::optional<std::filesystem::path> storeURL, bool inMemory = false);
    ~CoreDataSessionRepository() override;

    std::vector<PLOVENSession> sessions() override;
    void save(const PLOVENSession& session) override;
    void deleteSession(const UUID& id) override;

    std::vector<PLOVENProject> projects() override;
    void save(const PLOVENProject& project) override;
    // Removes the notebook and its folders and detaches its sessions from it.
    void deleteProject(const UUID& id) override;

    // By sort order, then name.
    std::vector<PLOVENNotebookFolder> folders(const UUID& notebookID) override;
    void save(const PLOVENNotebookFolder& folder) override;
    // Removes the folder with every folder below it and unfiles the sessions in any of them.
    void deleteFolder(const UUID& id) override;

    // The schema builders (stateless).
    static SessionStoreModel makeModel(const std::string& version, const SessionStoreModelFeatures& features);
    static SessionStoreModel makeLegacyV1Model();
    static SessionStoreModel makeLegacyV2Model();
    static SessionStoreModel makeLegacyV3Model();
    static SessionStoreModel makeLegacyV4Model();
    static SessionStoreModel makeCurrentModel();
    // Every version before the current one, oldest first.
    static std::vector<SessionStoreModel> makeEarlierModels();

private:
    template <class Work>
    auto perform(Work&& work);
    void loadIfNeeded();
    static void migrateLegacyStoreIfNeeded(const std::filesystem::path& at);

    std::optional<std::filesystem::path> storeURL_;
    std::unique_ptr<SQLiteDatabase> container_;
    bool isLoaded_ = false;

    std::mutex mutex_;
    // Failed load attempts so far; a caller that saw an attempt fail while it waited shares its error.
    std::atomic<std::uint64_t> failedLoads_{0};
    std::exception_ptr lastLoadError_;
};

}  // namespace ploven
