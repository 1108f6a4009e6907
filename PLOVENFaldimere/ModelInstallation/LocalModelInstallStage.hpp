#pragma once

#include <string>

namespace ploven {

// The stage of one running installation, as the installer reports it and the library keeps it per
// model for the views. `path` is the file's path within the model for `downloading` and `verifying`,
// empty otherwise.
struct LocalModelInstallStage {
    enum class Kind { downloading, verifying, preparing, registering };

    Kind kind = Kind::preparing;
    std::string path;

    static LocalModelInstallStage downloading(std::string path) { return {Kind::downloading, std::move(path)}; }
    static LocalModelInstallStage verifying(std::string path) { return {Kind::verifying, std::move(path)}; }
    static LocalModelInstallStage preparing() { return {Kind::preparing, {}}; }
    static LocalModelInstallStage registering() { return {Kind::registering, {}}; }

    friend bool operator==(const LocalModelInstallStage&, const LocalModelInstallStage&) = default;
};

}  // namespace ploven
