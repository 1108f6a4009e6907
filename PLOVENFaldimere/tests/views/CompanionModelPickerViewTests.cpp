// The companion's model picker offscreen: it brings the conversation to the chosen model when shown,
// a choice goes through the workspace and the menu shows what was stored, and an open call disables
// it with the reason.
#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/CompanionControls/CompanionModelPickerModel.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QQuickItem>

#include <gtest/gtest.h>

namespace ploven::companionModelPickerViewTests {

using namespace ploven::workspaceTesting;
using namespace ploven::catalogueTest;

// The menu, the stored preference and the conversation's model have to agree after each step. The
// test changes one of them at a time and reads the others, and finally opens a call to see the
// menu locked.
TEST(CompanionModelPickerViewTests, ChoicesGoThroughTheWorkspaceAndACallDisablesTheMenu) {
    const WorkspaceFixture fixture;
    // The feature catalogue and the profile are written before makeLoadedModel, so they are
    // already in place when the model loads.
    fixture.write(PublicBuildConfigurationLoader::featureCatalogueFileName,
                  documentText(featureCatalogueOf({featureRecord("session.create"), featureRecord("provider.localMLX", {}, {"mlx"}),
                                                   featureRecord("session.companion"), featureRecord("session.voiceInput")})
                                   .toJSON()));
    fixture.writeProfile();
    auto library = std::make_shared<LocalModelLibrary>(catalogueOf({installableModel("CM-SECOND"), installableModel()}));
    // Both models are marked as installed, which gives the menu two real choices. CM-TINY-1B-4B is
    // the one that installableModel() makes when given no id.
    library->setState("CM-SECOND", LocalModelState::installed);
    library->setState("CM-TINY-1B-4B", LocalModelState::installed);
    WorkspaceModel::Dependencies dependencies;
    dependencies.localModels = library;
    const auto model = fixture.makeLoadedModel(nullptr, std::move(dependencies));
    CompanionPreferences preferences(UserDefaults(fixture.configurationFolder() / "companion.conf"));
    CompanionDesktopState state(UserDefaults(fixture.configurationFolder() / "companion.conf"), preferences);
    const UUID conversation = *state.ensureConversation(*model);
    // Chosen while the conversation was elsewhere: showing the picker puts it in place.
    preferences.setModelChoice(CompanionModelChoice{"CM-SECOND", revisionA}, CompanionCharacter::ploven);
    // Storing the preference does not touch the session by itself. This check makes sure of that,
    // so the match found once the view is shown has to be the picker's work.
    ASSERT_NE(model->session(conversation)->selectedModelID, "CM-SECOND");

    // Declared after the model and state it refers to and before the view that points to it, so
    // that destruction runs in the opposite, needed order.
    CompanionModelPickerModel picker(*model, state, CompanionCharacter::ploven);
    viewtest::ShownView view(QByteArray(R"(
        import QtQuick
        import PLOVEN.Faldimere.Theme
        import PLOVEN.Faldimere.CompanionControls
        Item {
            id: root
            required property CompanionModelPickerModel picker
            PLOVENThemeEnvironment { id: shownEnvironment }
            CompanionModelPicker {
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
                environment: shownEnvironment
                picker: root.picker
                title: "Companion model"
                accessibilityID: "companion-model-picker"
            }
        })"),
                             {{QStringLiteral("picker"), QVariant::fromValue(&picker)}}, QSize(560, 200));
    ASSERT_NE(view.root(), nullptr);
    EXPECT_EQ(model->session(conversation)->selectedModelID, "CM-SECOND");
    QQuickItem* menu = view.item("companion-model-picker");
    // The title joins the provider, a middle dot and the model's name. The dot is not ASCII, which
    // is why the text is converted from UTF-8 explicitly.
    EXPECT_EQ(menu->property("currentText").toString(), QString::fromUtf8("Local · Tiny CM-SECOND"));
    // Row 0 is "Choose a model" and the two installed models follow. Row 2 is CM-TINY-1B-4B, which
    // leaves row 1 for CM-SECOND.
    EXPECT_EQ(menu->property("count").toInt(), 3);
    EXPECT_FALSE(view.item("companion-model-picker-issue")->isVisible());

    // A choice of the menu is stored and applied; "Choose a model" clears it.
    ASSERT_TRUE(QMetaObject::invokeMethod(menu, "activated", Q_ARG(int, 2)));
    view.settle();
    EXPECT_EQ(model->session(conversation)->selectedModelID, "CM-TINY-1B-4B");
    EXPECT_EQ(menu->property("currentText").toString(), QString::fromUtf8("Local · Tiny CM-TINY-1B-4B"));
    ASSERT_TRUE(QMetaObject::invokeMethod(menu, "activated", Q_ARG(int, 0)));
    view.settle();
    // Row 0 removes the stored choice altogether, so the preference is empty and the issue line,
    // hidden while a model was chosen, appears.
    EXPECT_FALSE(preferences.modelChoice(CompanionCharacter::ploven));
    EXPECT_EQ(menu->property("currentText").toString(), "Choose a model");
    EXPECT_TRUE(view.item("companion-model-picker-issue")->isVisible());
    // A model is chosen again first, because the call opened below needs one.
    ASSERT_TRUE(QMetaObject::invokeMethod(menu, "activated", Q_ARG(int, 2)));
    view.settle();

    // The mode is switched to call before the call begins, and both results are asserted, since a
    // refused call would leave the menu enabled and make the checks below misleading.
    ASSERT_TRUE(state.selectInteractionMode(CompanionDesktopState::InteractionMode::call));
    ASSERT_TRUE(state.beginCall(*model));
    view.settle();
    // The menu is locked while the call is open, and the line beside it gives the reason, so the
    // user is not left with a dead control.
    EXPECT_FALSE(menu->isEnabled());
    QQuickItem* busy = view.item("companion-model-picker-busy");
    EXPECT_TRUE(busy->isVisible());
    EXPECT_EQ(busy->property("text").toString(), "End the current call before changing its model.");
    view.snapshot(QStringLiteral("companion-model-picker-busy"));
}

}  // namespace ploven::companionModelPickerViewTests
