// The sidebar's search over 10,000 sessions in 20 notebooks: the time of one keystroke, typed into the
// search and erased again, for the title filter of one section and for the whole sidebar list (its
// four sections, the notebook tree and the row-by-row update of the list); the first one-letter search
// on sessions that just changed; and the whole list coming back when a search that matched nothing is
// cleared. Every open notebook shows its sessions. Goals: a keystroke of the whole list within 8 ms
// median and none over 16 ms, the whole list within 8 ms. Run pinned to one core:
// taskset -c 7 PLOVENSidebarSearchBench.

#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENCore/tests/SessionStoreTestSupport.hpp"
#include "PLOVENFaldimere/Sidebar/SessionListModel.hpp"
#include "PLOVENFaldimere/Sidebar/WorkspaceSidebarRowModel.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"
#include "PLOVENFaldimere/bench/BenchTiming.hpp"

#include <QCoreApplication>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace ploven;
using namespace ploven::benchTiming;

namespace {

constexpr int sessionCount = 10000;
constexpr int notebookCount = 20;

// Each prefix of the query typed, then erased one character at a time back to empty.
std::vector<QString> keystrokes(const QString& query) {
    std::vector<QString> texts;
    for (qsizetype length = 1; length <= query.size(); ++length) texts.push_back(query.left(length));
    for (qsizetype length = query.size() - 1; length >= 0; --length) texts.push_back(query.left(length));
    return texts;
}

struct Measured {
    std::vector<double> wall;
    std::vector<double> cpu;
};

Measured perKeystroke(const std::function<void(const QString&)>& search) {
    Measured measured;
    for (int run = 0; run < 3; ++run) {
        for (const QString& text : keystrokes(QStringLiteral("session 12"))) {
            const auto start = Clock::now();
            const double startCPU = processCPUMilliseconds();
            search(text);
            measured.wall.push_back(millisecondsSince(start));
            measured.cpu.push_back(processCPUMilliseconds() - startCPU);
        }
    }
    return measured;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const testing::TemporaryStoreFolder folder;
    Locations::overrideRoots(folder.root());
    {
        WorkspaceModel model;
        std::vector<PLOVENProject> projects;
        for (int i = 0; i < notebookCount; ++i) {
            const Date at = Date::fromSecondsSinceReferenceDate(700000000.0 + i);
            projects.push_back(PLOVENProject{UUID::random(), "Notebook " + std::to_string(i), at, at});
        }
        std::vector<PLOVENSession> sessions;
        sessions.reserve(sessionCount);
        for (int i = 0; i < sessionCount; ++i) {
            PLOVENSession session = testing::storeTestSession("Session " + std::to_string(i), 700000000.0 + i, 0);
            if (i % 2 == 0) session.projectID = projects[static_cast<std::size_t>(i) % notebookCount].id;
            session.isPinned = i % 50 == 0;
            session.isArchived = i % 10 == 9;
            sessions.push_back(std::move(session));
        }
        model.setProjects(projects);
        model.setSessions(std::move(sessions));

        SessionListModel history(model);
        const Measured filter = perKeystroke([&](const QString& text) { history.setSearchText(text); });
        history.setSearchText({});

        WorkspaceSidebarRowModel rows(model);
        for (const auto& project : projects) rows.setNodeExpanded(project.id, true);
        rows.setSectionExpanded(WorkspaceSidebarRowModel::Section::Archive, true);
        const Measured sidebar = perKeystroke([&](const QString& text) { rows.setSearchText(text); });

        std::vector<double> firstLetter;
        std::vector<double> wholeList;
        for (int run = 0; run < 5; ++run) {
            // A session that changes (a reply's time) makes the titles be read again.
            std::vector<PLOVENSession> changed = model.sessions();
            changed[static_cast<std::size_t>(run)].updatedAt = Date::fromSecondsSinceReferenceDate(800000000.0 + run);
            model.setSessions(std::move(changed));
            auto start = Clock::now();
            rows.setSearchText(QStringLiteral("s"));
            firstLetter.push_back(millisecondsSince(start));
            rows.setSearchText(QStringLiteral("no such title"));
            start = Clock::now();
            rows.setSearchText({});
            wholeList.push_back(millisecondsSince(start));
        }

        std::printf("search over %d sessions, one keystroke, History's title filter: %s, CPU %s (goal <= 16 ms)\n",
                    sessionCount, summary(filter.wall).c_str(), summary(filter.cpu).c_str());
        std::printf("search over %d sessions, one keystroke, the whole sidebar list: %s, CPU %s (%d rows shown unfiltered; "
                    "goal <= 8 ms median, none over 16 ms)\n",
                    sessionCount, summary(sidebar.wall).c_str(), summary(sidebar.cpu).c_str(), rows.rowCount());
        std::printf("the first one-letter search after a session changed: %s\n", summary(firstLetter).c_str());
        std::printf("the whole list back when a search is cleared: %s (goal <= 8 ms)\n", summary(wholeList).c_str());
    }
    Locations::overrideRoots(std::nullopt);
    return 0;
}
