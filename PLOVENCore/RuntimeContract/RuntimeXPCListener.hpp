#pragma once

#include "PLOVENCore/RuntimeContract/PLOVENRuntimeXPCProtocol.hpp"
#include "Platform/IPC/IPCServer.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace ploven {

// What one accepted connection is served with: the object its calls reach, what runs once when
// the connection ends (the peer went away, or the listener stopped), and whether the object holds
// work of the connection's that its end would give back (none: nothing is held).
struct RuntimeXPCConnectionExport {
    std::shared_ptr<PLOVENRuntimeXPCProtocol> exportedObject;
    std::function<void()> invalidationHandler;
    std::function<bool()> holdsWork;
};

// The service's side: accepts connections of this user's processes on `socketPath` and serves
// each call on its own thread. The sink handed to `stream` forwards each event to the calling
// application and delivers its answer.
class RuntimeXPCListener {
public:
    // Throws `platform::IPCError` when the socket cannot be served (another service holds it).
    // `acceptConnection` is called once per accepted connection. When every place is taken, a
    // connection quiet for `quietConnectionGrace`, with no call in flight and no work held, gives
    // its place to a new one.
    RuntimeXPCListener(
        std::filesystem::path socketPath, std::function<RuntimeXPCConnectionExport()> acceptConnection,
        std::chrono::milliseconds quietConnectionGrace = platform::IPCServerLimits{}.quietConnectionGrace);
    // Every connection served by the one shared `service`.
    RuntimeXPCListener(std::filesystem::path socketPath, std::shared_ptr<PLOVENRuntimeXPCProtocol> service);

    // Stops accepting, ends every connection (the service's sinks then answer false) and joins
    // every call's thread. Idempotent; also done on destruction.
    void stop();

    // Since when no connection has been open; none while one is.
    std::optional<std::chrono::steady_clock::time_point> idleSince() const { return server_.idleSince(); }

private:
    platform::IPCServer server_;
};

}  // namespace ploven
