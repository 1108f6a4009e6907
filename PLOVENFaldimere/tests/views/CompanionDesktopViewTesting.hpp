/*
 * Wraps CompanionDesktopView in a minimal QML root and returns the window that shows it. The view
 * model and the appearance coordinator go in as initial properties by pointer and stay the
 * caller's, so both have to outlive the returned view.
 */
#pragma once

// The companion's panel content shown offscreen in a themed window of the given size, its environment
// following `appearance` when one is given.

#include "PLOVENFaldimere/CompanionDesktop/CompanionDesktopViewModel.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <memory>

namespace ploven::viewtest {

// A null `appearance` is still passed on, because the root declares the property as required; the
// theme environment then simply has no coordinator to follow.
inline std::unique_ptr<ShownView> showCompanionDesktopView(CompanionDesktopViewModel& viewModel, QSize size,
                                                           PLOVENAppearanceCoordinator* appearance = nullptr) {
    return std::make_unique<ShownView>(QByteArray(R"(
        import QtQuick
        import PLOVEN.Faldimere.Theme
        import PLOVEN.Faldimere.CompanionDesktop
        Item {
            id: root
            required property CompanionDesktopViewModel viewModel
            required property PLOVENAppearanceCoordinator appearance
            PLOVENThemeEnvironment { id: environment; coordinator: root.appearance }
            CompanionDesktopView { anchors.fill: parent; environment: environment; viewModel: root.viewModel }
        })"),
                                       QVariantMap{{"viewModel", QVariant::fromValue(&viewModel)},
                                                   {"appearance", QVariant::fromValue(appearance)}},
                                       size);
}

}  // namespace ploven::viewtest
