#include "PLOVENFaldimere/Foundation/PLOVENBundleInfo.hpp"

#ifndef PLOVEN_PRODUCT_VERSION
#error "the build sets PLOVEN_PRODUCT_VERSION and PLOVEN_BUILD_NUMBER"
#endif

namespace ploven {

const PLOVENBundleInfo& PLOVENBundleInfo::main() {
    static const PLOVENBundleInfo info{{
        {"CFBundleShortVersionString", std::string(PLOVEN_PRODUCT_VERSION)},
        {"CFBundleVersion", std::string(PLOVEN_BUILD_NUMBER)},
    }};
    return info;
}

}  // namespace ploven
