#pragma once

// Sessions, projects and folders with every field set, and temporary store folders, for the
// session store's tests.

#include "PLOVENCore/CoreDataSessionRepository/CoreDataSessionRepository.hpp"
#include "PLOVENCore/CoreDataSessionRepository/SQLiteDatabase.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"

#include <filesystem>
#include <fstream>
#include <string>

namespace ploven::testing {

inline PLOVENTurn storeTestTurn(const std::string& text, double at) {
    PLOVENTurn turn;
    turn.id = UUID::random();
    turn.requestID = UUID::random();
    turn.role = PLOVENTurnRole::user;
    turn.text = text;
    turn.modelID = "CM-TEST";
    turn.modelRevision = "0123456789abcdef0123456789abcdef01234567";
    turn.createdAt = Date::fromSecondsSinceReferenceDate(at);
    turn.completedAt = Date::fromSecondsSinceReferenceDate(at + 0.5);
    return turn;
}

// Every optional field present, `turnCount` turns.
inline PLOVENSession storeTestSession(const std::string& title, double updatedAt, std::size_t turnCount = 2) {
    PLOVENSession session;
    session.id = UUID::random();
    session.title = title;
    session.createdAt = Date::fromSecondsSinceReferenceDate(700000000.125);
    session.updatedAt = Date::fromSecondsSinceReferenceDate(updatedAt);
    session.isPinned = true;
    session.projectID = UUID::random();
    session.folderID = UUID::random();
    session.selectedModelID = "CM-TEST";
    session.selectedModelRevision = "0123456789abcdef0123456789abcdef01234567";
    session.companionCharacter = PLOVENCompanionCharacter::ploven;
    session.qwen4Configuration = RuntimeZuvozEvorRequest(R"({"temperature":0.5})", true);
    session.contextSummary = PLOVENSessionSummary{
        .id = UUID::random(),
        .text = "summary",
        .sourceTurnIDs = {UUID::random()},
        .createdAt = Date::fromSecondsSinceReferenceDate(700000001),
        .provenance = PLOVENSummaryProvenance::userAuthored,
    };
    session.attachmentRejections = {PLOVENRejectedAttachment{
        .id = UUID::random(),
        .displayName = "tool.exe",
        .reason = PLOVENAttachmentReason::executableContent,
        .message = "refused",
    }};
    for (std::size_t i = 0; i < turnCount; ++i) {
        session.turns.push_back(storeTestTurn("turn " + std::to_string(i) + " of " + title, 700000000.0 + i));
    }
    return session;
}

inline PLOVENProject storeTestProject(const std::string& name, double updatedAt) {
    return PLOVENProject{.id = UUID::random(),
                         .name = name,
                         .createdAt = Date::fromSecondsSinceReferenceDate(600000000),
                         .updatedAt = Date::fromSecondsSinceReferenceDate(updatedAt)};
}

inline PLOVENNotebookFolder storeTestFolder(const UUID& notebookID, std::optional<UUID> parent, const std::string& name,
                                            std::int64_t sortOrder = 0) {
    return PLOVENNotebookFolder{.id = UUID::random(),
                                .notebookID = notebookID,
                                .parentFolderID = parent,
                                .name = name,
                                .sortOrder = sortOrder,
                                .createdAt = Date::fromSecondsSinceReferenceDate(600000000),
                                .updatedAt = Date::fromSecondsSinceReferenceDate(600000001)};
}

inline std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline std::string integrityCheck(const std::filesystem::path& store) {
    SQLiteDatabase database(store, SQLiteDatabase::OpenMode::readWrite);
    return database.queryText("PRAGMA integrity_check").value_or("");
}

inline bool anyTemporaryStoreIn(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".PLOVENModelV6-") != std::string::npos) return true;
    }
    return false;
}

// A temporary data root, removed afterwards.
class TemporaryStoreFolder {
public:
    TemporaryStoreFolder()
        : root_(std::filesystem::temp_directory_path() / ("SessionStoreTests-" + UUID::random().uuidString())) {}
    ~TemporaryStoreFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path storeURL() const { return root_ / "PLOVEN" / "Database" / "PLOVEN.sqlite"; }

private:
    std::filesystem::path root_;
};

}  // namespace ploven::testing
