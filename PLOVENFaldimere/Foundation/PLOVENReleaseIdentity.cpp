#include "PLOVENFaldimere/Foundation/PLOVENReleaseIdentity.hpp"

#include <stdexcept>

#ifndef PLOVEN_WEBSITE_URL
#error "the build sets PLOVEN_WEBSITE_URL"
#endif

namespace ploven {

namespace {

std::string textValue(const PLOVENBundleInfo& bundle, const std::string& key) {
    const auto found = bundle.values.find(key);
    if (found == bundle.values.end()) return std::string(PLOVENReleaseIdentity::unavailable);
    if (const auto* text = std::get_if<std::string>(&found->second)) return *text;
    return std::string(PLOVENReleaseIdentity::unavailable);
}

}  // namespace

std::string PLOVENReleaseIdentity::productVersion(const PLOVENBundleInfo& bundle) {
    return textValue(bundle, "CFBundleShortVersionString");
}

std::string PLOVENReleaseIdentity::buildNumber(const PLOVENBundleInfo& bundle) { return textValue(bundle, "CFBundleVersion"); }

const QUrl& PLOVENReleaseIdentity::websiteURL() {
    static const QUrl url = [] {
        QUrl parsed(QString::fromUtf8(PLOVEN_WEBSITE_URL), QUrl::StrictMode);
        if (!parsed.isValid() || parsed.isRelative()) throw std::logic_error("PLOVEN_WEBSITE_URL is not an absolute URL");
        return parsed;
    }();
    return url;
}

}  // namespace ploven
