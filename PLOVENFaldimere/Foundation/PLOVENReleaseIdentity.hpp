#pragma once

// The application's identity: its identifier, version text, build number and web site. The version
// and build come from the application's information dictionary, which the build writes.

#include "PLOVENFaldimere/Foundation/PLOVENBundleInfo.hpp"

#include <QUrl>

#include <string>
#include <string_view>

namespace ploven {

struct PLOVENReleaseIdentity {
    static constexpr std::string_view applicationIdentifier = "app.ploven.faldimere";
    static constexpr std::string_view displayTitle = "PLOVEN Faldimere";
    static constexpr std::string_view unavailable = "Unavailable";

    // "CFBundleShortVersionString" when it is text, else "Unavailable".
    static std::string productVersion(const PLOVENBundleInfo& bundle);
    // "CFBundleVersion" when it is text, else "Unavailable".
    static std::string buildNumber(const PLOVENBundleInfo& bundle);
    // The product web site, a build setting; parsed once.
    static const QUrl& websiteURL();
};

}  // namespace ploven
