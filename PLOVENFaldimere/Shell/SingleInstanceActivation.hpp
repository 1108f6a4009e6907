#pragma once

// One running application per user: the first instance listens on a local socket in the user's
// private runtime folder; a later launch asks it to reopen its workspace and exits. The listener
// answers only peers of the same user.

#include <QObject>
#include <QString>

#include <filesystem>
#include <memory>

class QLocalServer;

namespace ploven {

class SingleInstanceActivation final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* activationRequest = "activate\n";
    static constexpr const char* activationReply = "activated\n";

    // "<private runtime folder>/PLOVENFaldimere.activation".
    static std::filesystem::path defaultSocketPath();

    explicit SingleInstanceActivation(std::filesystem::path socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstanceActivation() override;

    // Asks a running instance to activate; true when it confirmed within the timeout. Called before
    // the event loop runs, so the short wait delays nothing on screen.
    bool activateRunningInstance(int timeoutMilliseconds = 1000) const;
    // Starts listening, replacing a socket file that no instance answers on; false when that fails.
    bool listen();

signals:
    // A later launch asked this instance to come forward.
    void activationRequested();

private:
    void acceptConnections();

    std::filesystem::path socketPath_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace ploven
