#pragma once

// The companion's panel content shown offscreen in a themed window of the given size.

#include "PLOVENFaldimere/Companion/Desktop/CompanionDesktopViewModel.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <memory>

namespace ploven::viewtest {

inline std::unique_ptr<ShownView> showCompanionDesktopView(CompanionDesktopViewModel& viewModel, QSize size) {
    return std::make_unique<ShownView>(QByteArray(R"(
        import QtQuick
        import PLOVEN.Faldimere.Theme
        import PLOVEN.Faldimere.CompanionDesktop
        Item {
            id: root
            required property CompanionDesktopViewModel viewModel
            PLOVENThemeEnvironment { id: environment }
            CompanionDesktopView { anchors.fill: parent; environment: environment; viewModel: root.viewModel }
        })"),
                                       QVariantMap{{"viewModel", QVariant::fromValue(&viewModel)}}, size);
}

}  // namespace ploven::viewtest
