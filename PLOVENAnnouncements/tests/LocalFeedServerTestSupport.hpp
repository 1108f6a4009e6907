#pragma once

// The scripted HTTPS server of the transfers' tests (local-feed.py), started on a free loopback port
// with its own certificate authority; a test sets the answers path by path and reads back what was
// asked.

#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/tests/AttachmentFileTestSupport.hpp"
#include "Platform/Process/ChildProcess.hpp"
#include "Platform/tests/BuildTreePath.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ploven::localFeedTesting {

class LocalFeedServer {
public:
    LocalFeedServer() : folder_("announcement-feed-server") {
        setRoutes(Json::object());
        process_ = platform::ChildProcess::spawn(
            PLOVEN_PYTHON3, {platform::test::buildTreePath(PLOVEN_LOCAL_FEED_SCRIPT).string(), "--routes", routesPath().string(),
                             "--log", logPath().string(), "--state-dir", (folder_.path() / "state").string()});
        const Json ready = parseJSON(readLine(15000));
        port_ = ready.at("port").get<int>();
        certificateAuthority_ = ready.at("ca").get<std::string>();
    }

    LocalFeedServer(const LocalFeedServer&) = delete;
    LocalFeedServer& operator=(const LocalFeedServer&) = delete;

    std::string baseURL() const { return "https://127.0.0.1:" + std::to_string(port_); }
    const std::filesystem::path& certificateAuthority() const { return certificateAuthority_; }
    const std::filesystem::path& folder() const { return folder_.path(); }

    // Answers by path, in local-feed.py's route form; every earlier route is dropped.
    void setRoutes(const Json& routes) {
        std::ofstream(routesPath(), std::ios::trunc) << routes.dump();
        std::ofstream(logPath(), std::ios::trunc).flush();
    }

    struct Request {
        std::string path;
        // Names in lower case.
        std::map<std::string, std::string> headers;
    };

    // Every request answered since the routes were last set.
    std::vector<Request> requests() const {
        std::vector<Request> result;
        std::ifstream stream(logPath());
        for (std::string line; std::getline(stream, line);) {
            const Json entry = parseJSON(line);
            Request request{.path = entry.at("path").get<std::string>(), .headers = {}};
            for (const Json& field : entry.at("headers")) {
                std::string name = field[0].get<std::string>();
                for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                request.headers[name] = field[1].get<std::string>();
            }
            result.push_back(std::move(request));
        }
        return result;
    }

private:
    std::filesystem::path routesPath() const { return folder_.path() / "routes.json"; }
    std::filesystem::path logPath() const { return folder_.path() / "requests.log"; }

    std::string readLine(int timeoutMilliseconds) {
        std::string line;
        while (true) {
            pollfd descriptor{.fd = process_->output(), .events = POLLIN, .revents = 0};
            if (::poll(&descriptor, 1, timeoutMilliseconds) <= 0) throw std::runtime_error("the local feed server did not start");
            char c = 0;
            const ssize_t count = ::read(process_->output(), &c, 1);
            if (count == 0) throw std::runtime_error("the local feed server ended before it was ready");
            if (count < 0) continue;
            if (c == '\n') return line;
            line += c;
        }
    }

    testing::TemporaryFolder folder_;
    std::unique_ptr<platform::ChildProcess> process_;
    int port_ = 0;
    std::filesystem::path certificateAuthority_;
};

// A suite that shares one server: started before its first test, ended after its last.
class LocalFeedServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new LocalFeedServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    static LocalFeedServer& server() { return *server_; }

private:
    static inline LocalFeedServer* server_ = nullptr;
};

// One route: a status, header fields and a body.
inline Json route(int status, const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = "") {
    Json fields = Json::array();
    for (const auto& [name, value] : headers) fields.push_back(Json::array({name, value}));
    return {{"status", status}, {"headers", fields}, {"body", body}};
}

}  // namespace ploven::localFeedTesting
