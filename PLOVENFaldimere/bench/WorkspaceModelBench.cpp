// Start-up of the workspace model over a store of 1,000 sessions of 20 turns (until its session list
// is ready) and one save of a 500-turn session through the persistence chain. Three runs each; the
// median and the spread are printed beside the goal. Run pinned to one core: taskset -c 7 PLOVENFaldimereBench.

#include "PLOVENCore/CoreDataSessionRepository/CoreDataSessionRepository.hpp"
#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENCore/tests/SessionStoreTestSupport.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"
#include "PLOVENFaldimere/bench/BenchTiming.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

using namespace ploven;
using namespace ploven::benchTiming;

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const testing::TemporaryStoreFolder folder;
    Locations::overrideRoots(folder.root());
    {
        CoreDataSessionRepository seed(WorkspaceModel::defaultStoreURL());
        for (int i = 0; i < 1000; ++i) seed.save(testing::storeTestSession("Session " + std::to_string(i), 700000000.0 + i, 20));
    }

    std::vector<double> startUps;
    std::vector<double> startUpCPU;
    std::vector<double> saves;
    std::vector<double> saveCPU;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        const double startCPU = processCPUMilliseconds();
        WorkspaceModel model;
        if (!eventLoopTesting::spinUntil([&] { return model.isSessionStoreLoaded(); }, std::chrono::seconds(60))) return 1;
        startUps.push_back(millisecondsSince(start));
        startUpCPU.push_back(processCPUMilliseconds() - startCPU);
        if (model.sessions().size() != 1000) {
            std::fprintf(stderr, "run %d: the store listed %zu sessions instead of 1,000\n", run, model.sessions().size());
            return 1;
        }

        // The rename saves the whole session, all 500 turns of it.
        std::vector<PLOVENSession> sessions = model.sessions();
        sessions.front().turns = testing::storeTestSession("long", 700000000.0, 500).turns;
        const UUID id = sessions.front().id;
        model.setSessions(std::move(sessions));
        const auto saveStart = Clock::now();
        const double saveStartCPU = processCPUMilliseconds();
        model.renameSession(id, "long " + std::to_string(run));
        eventLoopTesting::runToCompletion([&] { return model.persistence().drain(); });
        saves.push_back(millisecondsSince(saveStart));
        saveCPU.push_back(processCPUMilliseconds() - saveStartCPU);
    }
    std::printf("workspace start-up over 1,000 sessions x 20 turns: %s, CPU %s (goal <= 200 ms)\n",
                summary(startUps).c_str(), summary(startUpCPU).c_str());
    std::printf("one save of a 500-turn session: %s, CPU %s (goal <= 20 ms)\n", summary(saves).c_str(),
                summary(saveCPU).c_str());
    Locations::overrideRoots(std::nullopt);
    return 0;
}
