#pragma once

// A build configuration written by the tests for the service they start: one installable model
// and the feature that enables the model commands, bound together by their digests.

#include "PLOVENCore/Catalogue/CuratedModel.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ploven::serviceTest {

inline const std::string modelID = "CM-TINY-1B-4B";
inline const std::string revision = "0123456789abcdef0123456789abcdef01234567";
// The test model's memory envelope.
inline constexpr std::uint64_t modelBytes = std::uint64_t{1} << 30;

// A fresh temporary folder, removed with the object.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

CuratedModel testModel();

// Writes the four files into `folder`; `featureEnabled` false leaves the model commands' feature
// out of the build, so they are refused by the policy.
void writeBuildConfiguration(const std::filesystem::path& folder, std::vector<CuratedModel> models = {testModel()},
                             bool featureEnabled = true);

// Places the service executable `service` at `folder`/bin/PLOVENDORUravuza beside a build
// configuration of its own that approves `models`: the executable finds its build configuration
// beside itself, so a link to it (a copy across file systems) gets the test's own. Answers the placed
// executable.
std::filesystem::path placeService(const std::filesystem::path& service, const std::filesystem::path& folder,
                                   std::vector<CuratedModel> models);
// The same, approving the engine tests' tiny model as `modelID`.
std::filesystem::path placeServiceWithTinyModel(const std::filesystem::path& service,
                                                const std::filesystem::path& folder);

}  // namespace ploven::serviceTest
