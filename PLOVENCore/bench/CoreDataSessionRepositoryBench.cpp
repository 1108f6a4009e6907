// The session store on a real file: saving one session of 500 turns, and listing 1,000 sessions.
// Times are reported in milliseconds.

#include "PLOVENCore/CoreDataSessionRepository/CoreDataSessionRepository.hpp"
#include "PLOVENCore/CoreDataSessionRepository/SQLiteDatabase.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace ploven {
namespace {

namespace fs = std::filesystem;

PLOVENSession benchSession(std::size_t turnCount, double updatedAt) {
    PLOVENSession session;
    session.id = UUID::random();
    session.title = "Benchmark session";
    session.createdAt = Date::fromSecondsSinceReferenceDate(700000000);
    session.updatedAt = Date::fromSecondsSinceReferenceDate(updatedAt);
    for (std::size_t i = 0; i < turnCount; ++i) {
        PLOVENTurn turn;
        turn.id = UUID::random();
        turn.requestID = UUID::random();
        turn.role = i % 2 == 0 ? PLOVENTurnRole::user : PLOVENTurnRole::assistant;
        turn.text = std::string(400, 'a' + static_cast<char>(i % 26));
        turn.modelID = "CM-BENCH";
        turn.modelRevision = "0123456789abcdef0123456789abcdef01234567";
        turn.createdAt = session.createdAt.addingSeconds(static_cast<double>(i));
        turn.completedAt = turn.createdAt.addingSeconds(1);
        session.turns.push_back(std::move(turn));
    }
    return session;
}

class BenchStoreFolder {
public:
    BenchStoreFolder() : root_(fs::temp_directory_path() / ("SessionStoreBench-" + UUID::random().uuidString())) {}
    ~BenchStoreFolder() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path storeURL() const { return root_ / "PLOVEN.sqlite"; }

private:
    fs::path root_;
};

void BM_SaveSessionOf500Turns(benchmark::State& state) {
    BenchStoreFolder folder;
    CoreDataSessionRepository repository(folder.storeURL());
    PLOVENSession session = benchSession(500, 700000000);
    repository.save(session);
    for (auto _ : state) {
        session.updatedAt = session.updatedAt.addingSeconds(1);
        repository.save(session);
    }
}
BENCHMARK(BM_SaveSessionOf500Turns)->Unit(benchmark::kMillisecond);

void BM_ListThousandSessions(benchmark::State& state) {
    BenchStoreFolder folder;
    CoreDataSessionRepository repository(folder.storeURL());
    repository.save(benchSession(4, 700000000));
    {
        // The other 999 rows are copies of the saved one under new ids, written in one transaction
        // (a thousand fully synced saves would dominate the run).
        SQLiteDatabase database(folder.storeURL(), SQLiteDatabase::OpenMode::readWrite);
        SQLiteTransaction transaction(database);
        auto copy = database.prepare(
            "INSERT INTO SessionRecord (id, title, createdAt, updatedAt, isPinned, isArchived, turnsData, "
            "contextSummaryData, attachmentRejectionsData, attachmentsData) SELECT ?1, title, createdAt, updatedAt + ?2, "
            "isPinned, isArchived, turnsData, contextSummaryData, attachmentRejectionsData, attachmentsData "
            "FROM SessionRecord LIMIT 1");
        for (int i = 1; i < 1000; ++i) {
            const UUID id = UUID::random();
            copy.reset();
            copy.bind(1, std::span<const std::uint8_t>(id.bytes().data(), id.bytes().size()));
            copy.bind(2, std::int64_t{i});
            copy.run();
        }
        transaction.commit();
    }
    for (auto _ : state) benchmark::DoNotOptimize(repository.sessions());
}
BENCHMARK(BM_ListThousandSessions)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ploven
