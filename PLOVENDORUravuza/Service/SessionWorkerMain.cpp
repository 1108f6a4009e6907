#include "PLOVENDORUravuza/Service/SessionWorkerMain.hpp"

#include "PLOVENDORUravuza/Service/SessionWorkerCommandDispatcher.hpp"
#include "PLOVENDORUravuza/Service/SessionWorkerOutput.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace ploven {

namespace {

std::optional<std::string> valueAfter(const std::vector<std::string>& arguments, std::string_view option) {
    const auto found = std::find(arguments.begin(), arguments.end(), option);
    if (found == arguments.end() || std::next(found) == arguments.end()) return std::nullopt;
    return *std::next(found);
}

bool hasUUIDShape(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

[[noreturn]] void refuseLaunch(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::exit(1);
}

}  // namespace

std::optional<UUID> SessionWorkerMain::sessionID(const std::vector<std::string>& arguments) {
    const std::optional<std::string> text = valueAfter(arguments, workerOption);
    if (!text || !hasUUIDShape(*text)) return std::nullopt;
    return UUID::parse(*text);
}

std::optional<std::int32_t> SessionWorkerMain::expectedParent(const std::vector<std::string>& arguments) {
    const std::optional<std::string> text = valueAfter(arguments, parentOption);
    if (!text || text->empty()) return std::nullopt;
    std::string_view digits = *text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < 2 || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

void SessionWorkerMain::run(const std::vector<std::string>& arguments, RuntimeServiceEnvironment environment) {
    const std::optional<UUID> session = sessionID(arguments);
    if (!session) refuseLaunch(sessionRequiredMessage);
    const std::optional<std::int32_t> parent = expectedParent(arguments);
    if (parent && *parent != ::getppid()) refuseLaunch(parentMismatchMessage);

    const auto output = std::make_shared<SessionWorkerOutput>();
    const std::int32_t processID = static_cast<std::int32_t>(::getpid());
    output->send(SessionWorkerMessage::ready(*session, processID));

    // Request lines that arrive while the service is built wait in the pipe.
    SessionWorkerCommandDispatcher dispatcher(RuntimeService::make(std::move(environment)), *session, processID,
                                              output);
    // Without the option the parent is the one it was started by: a worker whose output nobody
    // reads any more, its parent gone, would otherwise live until it is killed. A parent already
    // gone at start (init's child) leaves nothing to watch.
    const pid_t watched = parent ? *parent : ::getppid();
    if (watched > 1) {
        std::thread([watched] {
            while (true) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                // No destructors: other threads may still be serving.
                if (::getppid() != watched) std::_Exit(0);
            }
        }).detach();  // Lives as long as the process, which never returns from here and never runs exit().
    }

    char buffer[64 * 1024];
    while (true) {
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        dispatcher.ingest(std::string_view(buffer, static_cast<std::size_t>(count)));
    }
    // End of input stops reading only: requests in flight still write their lines, and the
    // process lives until its parent goes or it is ended.
    while (true) ::pause();
}

}  // namespace ploven
