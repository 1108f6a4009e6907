#pragma once

// One round of the crash check of the session store: a child process saves new versions of one
// session as fast as it can and is killed with SIGKILL after a delay; the store must then open
// with the last acknowledged version or the one after it, whole, and pass SQLite's integrity
// check. Shared by the store's tests and the soak tool.

#include "PLOVENCore/CoreDataSessionRepository/CoreDataSessionRepository.hpp"
#include "PLOVENCore/CoreDataSessionRepository/SQLiteDatabase.hpp"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ploven {

struct SessionStoreKillRoundResult {
    // Empty when the store held up.
    std::string failure;
    std::int64_t acknowledgedVersion = 0;
    std::int64_t storedVersion = 0;
};

// Version `n` of the one session: title "v<n>" and 1 + n % 40 turns that each carry the title, so
// a torn value shows as turns that disagree with the title.
inline PLOVENSession sessionStoreKillRoundSession(const UUID& id, std::int64_t version) {
    PLOVENSession session;
    session.id = id;
    session.title = "v" + std::to_string(version);
    session.createdAt = Date::fromSecondsSinceReferenceDate(700000000);
    session.updatedAt = Date::fromSecondsSinceReferenceDate(700000000.0 + static_cast<double>(version));
    for (std::int64_t i = 0; i < 1 + version % 40; ++i) {
        PLOVENTurn turn;
        turn.id = UUID::random();
        turn.requestID = UUID::random();
        turn.text = session.title + std::string(512, 'x');
        turn.modelID = "CM-SOAK";
        turn.modelRevision = "soak";
        turn.createdAt = session.updatedAt;
        session.turns.push_back(turn);
    }
    return session;
}

// `lastStoredVersion` is the version the store held before the round (0 for none). With
// `afterFirstSave`, the delay starts once the child's first save returned.
inline SessionStoreKillRoundResult runSessionStoreKillRound(const std::filesystem::path& storeURL, const UUID& sessionID,
                                                            std::int64_t lastStoredVersion,
                                                            std::chrono::microseconds killAfter,
                                                            bool afterFirstSave = false) {
    SessionStoreKillRoundResult result;
    result.acknowledgedVersion = lastStoredVersion;
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return {.failure = "pipe failed"};
    const pid_t child = ::fork();
    if (child < 0) return {.failure = "fork failed"};
    if (child == 0) {
        ::close(pipeEnds[0]);
        try {
            CoreDataSessionRepository repository(storeURL);
            std::int64_t version = 0;
            for (const auto& session : repository.sessions()) {
                if (session.id == sessionID) version = std::stoll(session.title.substr(1));
            }
            for (;;) {
                ++version;
                repository.save(sessionStoreKillRoundSession(sessionID, version));
                if (::write(pipeEnds[1], &version, sizeof version) != sizeof version) ::_exit(3);
            }
        } catch (...) {
            ::_exit(2);
        }
    }
    ::close(pipeEnds[1]);
    std::int64_t version = 0;
    if (afterFirstSave && ::read(pipeEnds[0], &version, sizeof version) == sizeof version) {
        result.acknowledgedVersion = version;
    }
    std::this_thread::sleep_for(killAfter);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    while (::read(pipeEnds[0], &version, sizeof version) == sizeof version) result.acknowledgedVersion = version;
    ::close(pipeEnds[0]);
    if (!WIFSIGNALED(status)) return {.failure = "the saving process ended on its own (status " + std::to_string(status) + ")"};

    try {
        CoreDataSessionRepository repository(storeURL);
        const auto sessions = repository.sessions();
        if (sessions.empty()) {
            if (result.acknowledgedVersion > 0) result.failure = "an acknowledged save was lost";
            return result;
        }
        if (sessions.size() != 1) return {.failure = "the store holds " + std::to_string(sessions.size()) + " sessions"};
        const PLOVENSession& stored = sessions[0];
        result.storedVersion = std::stoll(stored.title.substr(1));
        if (stored.turns.size() != static_cast<std::size_t>(1 + result.storedVersion % 40)) {
            result.failure = "the stored session is torn";
        }
        for (const auto& turn : stored.turns) {
            if (turn.text.rfind(stored.title, 0) != 0 || turn.text.size() != stored.title.size() + 512) {
                result.failure = "the stored session is torn";
            }
        }
        if (result.storedVersion < result.acknowledgedVersion || result.storedVersion > result.acknowledgedVersion + 1) {
            result.failure = "stored version " + std::to_string(result.storedVersion) + " after acknowledged version " +
                             std::to_string(result.acknowledgedVersion);
        }
    } catch (const std::exception& error) {
        result.failure = std::string("the store does not open: ") + error.what();
        return result;
    }
    SQLiteDatabase database(storeURL, SQLiteDatabase::OpenMode::readWrite);
    if (database.queryText("PRAGMA integrity_check") != std::optional<std::string>("ok")) {
        result.failure = "the integrity check failed";
    }
    return result;
}

}  // namespace ploven
