#pragma once

// The maintenance drivers' tests: the error text a task ends with, and a recorder of progress.

#include "PLOVENFaldimere/Workspace/MaintenanceTaskRunner.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace ploven::maintenanceTesting {

// The description of the error the task ends with, or "no error".
inline std::string failureOf(const std::function<QCoro::Task<void>()>& body) {
    try {
        eventLoopTesting::runToCompletion(body, std::chrono::seconds(60));
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

struct ProgressRecorder {
    std::vector<PLOVENMaintenanceProgress> reports;
    MaintenanceProgressHandler handler() {
        return [this](const PLOVENMaintenanceProgress& progress) { reports.push_back(progress); };
    }
};

}  // namespace ploven::maintenanceTesting
