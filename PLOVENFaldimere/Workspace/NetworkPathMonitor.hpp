#pragma once

// The desktop's network availability for the model downloads, from Qt's network information where
// a backend for reachability exists (NetworkManager, GLib). Without one there is no monitor, and a
// lost network shows only through the transfers' own errors.

#include <QMetaObject>

#include <functional>
#include <memory>

namespace ploven {

class NetworkPathMonitor {
public:
    // Reports the current availability soon after the start and every change afterwards, on the main
    // thread; none when no backend reports reachability.
    static std::unique_ptr<NetworkPathMonitor> start(std::function<void(bool available)> report);
    ~NetworkPathMonitor();
    NetworkPathMonitor(const NetworkPathMonitor&) = delete;
    NetworkPathMonitor& operator=(const NetworkPathMonitor&) = delete;

private:
    NetworkPathMonitor() = default;
    QMetaObject::Connection connection_;
};

}  // namespace ploven
