// Repeats the session store's crash check: a saving process killed with SIGKILL at a random
// moment, thousands of times on one store.
//   SessionStoreSoak [rounds] [folder]

#include "tools/SessionStoreSoak/SessionStoreKillRound.hpp"

#include <cstdio>
#include <random>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    // Text that is not a number gives 0, so no round runs and the tool reports 0 rounds survived.
    const long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
    const fs::path folder = argc > 2 ? fs::path(argv[2])
                                     : fs::temp_directory_path() / ("SessionStoreSoak-" + ploven::UUID::random().uuidString());
    const fs::path store = folder / "PLOVEN.sqlite";
    // New in each run, while a round accepts only one session in the store. A folder given by the
    // caller must therefore not hold a session from an earlier run.
    const ploven::UUID sessionID = ploven::UUID::random();
    std::mt19937 random(std::random_device{}());
    // In microseconds, so up to 150 ms.
    std::uniform_int_distribution<int> delay(0, 150000);
    long survived = 0;
    std::int64_t lastStored = 0;
    for (long round = 1; round <= rounds; ++round) {
        // Even rounds start the delay after the child's first save; in odd rounds the kill can
        // also hit the opening of the store.
        const auto result = ploven::runSessionStoreKillRound(store, sessionID, lastStored, std::chrono::microseconds(delay(random)), round % 2 == 0);
        if (!result.failure.empty()) {
            std::fprintf(stderr, "round %ld: %s (acknowledged %lld, stored %lld); store kept at %s\n", round,
                         result.failure.c_str(), static_cast<long long>(result.acknowledgedVersion),
                         static_cast<long long>(result.storedVersion), store.c_str());
            return 1;
        }
        ++survived;
        // The next round's baseline, so a version lost between rounds is noticed.
        lastStored = result.storedVersion;
        if (round % 100 == 0) {
            std::printf("%ld rounds, last stored version %lld\n", round, static_cast<long long>(result.storedVersion));
            std::fflush(stdout);
        }
    }
    std::printf("%ld rounds survived\n", survived);
    std::error_code ignored;
    // Only the tool's own temporary folder is deleted.
    if (argc <= 2) fs::remove_all(folder, ignored);
    return 0;
}
