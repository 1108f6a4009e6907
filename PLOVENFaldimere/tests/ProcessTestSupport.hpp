#pragma once

// What the tests read of /proc about the processes they start. A process can end between listing
// /proc and reading its stat file; that read fails (ESRCH) and is taken as the process being gone,
// never as an error of the test.

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ploven::processTesting {

// The state letter, parent and thread count of a process, or none when it is gone.
struct ProcessStat {
    char state = '?';
    pid_t parent = 0;
    long threads = 0;
};

inline std::optional<ProcessStat> processStat(pid_t processID) {
    const std::string path = "/proc/" + std::to_string(processID) + "/stat";
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    std::string text;
    char buffer[1024];
    ssize_t count = 0;
    while ((count = ::read(descriptor, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(count));
    ::close(descriptor);
    if (count < 0) return std::nullopt;
    // The command name in parentheses may hold spaces and parentheses: the fields follow the last ')'.
    const std::size_t nameEnd = text.rfind(')');
    if (nameEnd == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(nameEnd + 1));
    ProcessStat stat;
    if (!(fields >> stat.state >> stat.parent)) return std::nullopt;
    // Counted from 1, the state is field 3, the parent 4 and the thread count 20.
    std::string skipped;
    for (int field = 5; field < 20; ++field) {
        if (!(fields >> skipped)) return std::nullopt;
    }
    if (!(fields >> stat.threads)) return std::nullopt;
    return stat;
}

// The processes, zombies included, whose parent is this process.
inline std::vector<pid_t> childrenOfThisProcess() {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (!proc) return children;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t processID = std::stoi(name);
        const std::optional<ProcessStat> stat = processStat(processID);
        if (stat && stat->parent == ::getpid()) children.push_back(processID);
    }
    ::closedir(proc);
    return children;
}

// Gone, or a zombie: a process that is not this one's child may be reaped by someone who takes their time.
// The state is the main thread's: it reads 'Z' as soon as that thread has ended, while the others may
// still be ending and holding the process's memory. Only a zombie left with no other thread is gone.
inline bool processIsGone(pid_t processID) {
    const std::optional<ProcessStat> stat = processStat(processID);
    return !stat || (stat->state == 'Z' && stat->threads <= 1);
}

}  // namespace ploven::processTesting
