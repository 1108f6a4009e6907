#pragma once

// The local model hub (tools/local-hub) for the installer's tests: started per test on a free
// loopback port with its own certificate authority, serving random-weight model folders.

#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/tests/CatalogueTestSupport.hpp"
#include "PLOVENFaldimere/ModelInstallation/ManagedModelTransferSession.hpp"
#include "Platform/tests/BuildTreePath.hpp"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>


#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ploven::localHubTesting {

inline constexpr const char* revision = "3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f4a";

// One file of a test model: its path in the repository and its bytes.
struct ModelFile {
    std::string path;
    std::string bytes;
};

inline std::string randomBytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// A curated record of an installable model whose files are `files`.
inline CuratedModel curatedModel(const std::vector<ModelFile>& files, std::string id = "CM-TEST-1B-4B",
                                 std::string repository = "test-owner/Test-Model-1B-4bit") {
    CuratedModel model;
    model.id = std::move(id);
    model.repository = std::move(repository);
    model.displayName = "Test Model 1B";
    model.publisher = "Test Publisher";
    model.revision = revision;
    model.licence = "Test licence";
    model.commercialUse = "Allowed";
    model.evidenceState = "verified";
    model.eligibility = CuratedModel::Eligibility::installableCandidate;
    for (const auto& file : files) {
        model.files.push_back(CuratedModelFile{.path = file.path,
                                               .sizeBytes = static_cast<std::int64_t>(file.bytes.size()),
                                               .sha256 = SHA256::hex(file.bytes)});
    }
    return model;
}

// The hub's model as an installable record of the tests' catalogue, runtime profile and all.
inline CuratedModel installableHubModel(const std::vector<ModelFile>& files, const std::string& id = "CM-HUB-1B-4B") {
    const CuratedModel served = curatedModel(files);
    CuratedModel model = catalogueTest::installableModel(id);
    model.repository = served.repository;
    model.revision = served.revision;
    model.files = served.files;
    return model;
}

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

class LocalHub {
public:
    // Serves `files` as `repository` at `revision`; `switches` are the hub's fault switches.
    LocalHub(const std::string& repository, const std::vector<ModelFile>& files, const QStringList& switches = {}) {
        if (!folder_.isValid()) throw std::runtime_error("no temporary folder for the local hub");
        const std::filesystem::path base = folder_.path().toStdString();
        for (const auto& file : files) writeFile(base / "models" / repository / file.path, file.bytes);
        QStringList arguments{QString::fromStdString(platform::test::buildTreePath(PLOVEN_LOCAL_HUB_SCRIPT).string()),
                              "--root", QString::fromStdString((base / "models").string()),
                              "--state-dir", QString::fromStdString((base / "state").string()),
                              "--log", QString::fromStdString((base / "requests.log").string()),
                              "--revision", revision};
        arguments += switches;
        arguments_ = arguments;
        logPath_ = base / "requests.log";
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run(arguments);
    }

    ~LocalHub() { goAway(); }

    // The hub goes away: its connections drop and new ones are refused.
    void goAway() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    // The hub comes back on the same port, serving the same files (under a certificate authority of its
    // own, written to the same file).
    void comeBack() { run(arguments_ + QStringList{"--port", QString::number(port_)}); }

    LocalHub(const LocalHub&) = delete;
    LocalHub& operator=(const LocalHub&) = delete;

    std::string baseURL() const { return "https://127.0.0.1:" + std::to_string(port_); }

    // The session of an installer that trusts this hub.
    ManagedModelTransferSession session() const {
        ManagedModelTransferSession session;
        session.hubBaseURL = baseURL();
        session.certificateAuthorityFile = certificateAuthority_;
        session.idleTimeout = std::chrono::seconds(10);
        return session;
    }

    const std::filesystem::path& certificateAuthority() const { return certificateAuthority_; }

    struct Request {
        std::string path;
        std::optional<std::string> range;
    };

    // Every request the hub has answered so far, in order.
    std::vector<Request> requests() const {
        std::vector<Request> result;
        std::ifstream stream(logPath_);
        for (std::string line; std::getline(stream, line);) {
            const Json entry = parseJSON(line);
            Request request{.path = entry.at("path").get<std::string>(), .range = std::nullopt};
            if (entry.at("range").is_string()) request.range = entry.at("range").get<std::string>();
            result.push_back(std::move(request));
        }
        return result;
    }

private:
    void run(const QStringList& arguments) {
        process_.start(QStringLiteral(PLOVEN_PYTHON3), arguments);
        if (!process_.waitForStarted(10000)) throw std::runtime_error("the local hub did not start");
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(15000)) throw std::runtime_error("the local hub did not report its port");
        }
        const Json ready = parseJSON(process_.readLine().trimmed().toStdString());
        port_ = ready.at("port").get<int>();
        certificateAuthority_ = ready.at("ca").get<std::string>();
    }

    QTemporaryDir folder_;
    QStringList arguments_;
    QProcess process_;
    int port_ = 0;
    std::filesystem::path certificateAuthority_;
    std::filesystem::path logPath_;
};

}  // namespace ploven::localHubTesting
