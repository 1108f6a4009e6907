/*
 * Drives the setup assistant's QML pages with clicks and typed text, then reads the result back
 * from item properties, the view model and the stores behind them. The fixture builds a scripted
 * workspace model over a small catalogue, and show() puts a fresh view model and window on top of
 * it. A test changes state through the window or directly on the library, the appearance
 * coordinator or the model, settles the view so that bindings and layout catch up, and then
 * checks. Preparation that replaces the model or its configuration files has to come before the
 * window is shown.
 */
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupAssistantCoordinator.hpp"
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupAssistantViewModel.hpp"

#include "PLOVENCore/tests/CatalogueTestSupport.hpp"
#include "PLOVENFaldimere/Theme/PLOVENThemeEnvironment.hpp"
#include "PLOVENFaldimere/Workspace/LocalMemoryBudget.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QFont>
#include <QKeyEvent>
#include <QQuickItem>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

namespace ploven::setupAssistantViewTests {

using viewtest::sceneRect;

namespace {

// The assistant's own window size, then the sizes every window must hold, at both font sizes.
std::vector<viewtest::LayoutCondition> setupWindowConditions() {
    // A condition pairs a window size with a font size by its raw value, which the tests hand to
    // setFontSizeRawValue(). The four combinations here are tried before the shared ones.
    std::vector<viewtest::LayoutCondition> conditions{{{1020, 720}, "standard"}, {{1020, 720}, "extra-large"},
                                                      {{900, 600}, "standard"}, {{900, 600}, "extra-large"}};
    conditions.insert(conditions.end(), std::begin(viewtest::layoutConditions), std::end(viewtest::layoutConditions));
    return conditions;
}

// The visible text items below `item` that show exactly `text`.
std::vector<QQuickItem*> setupTextsReading(QQuickItem* item, const QString& text) {
    std::vector<QQuickItem*> found;
    // The lineCount property tells a text element from a control that merely has a text property:
    // reading a property an item lacks gives an invalid QVariant. A button is therefore passed
    // over, while a label inside it can still match.
    if (item->isVisible() && item->property("text").toString() == text && item->property("lineCount").isValid()) {
        found.push_back(item);
    }
    for (QQuickItem* child : item->childItems()) {
        for (QQuickItem* match : setupTextsReading(child, text)) found.push_back(match);
    }
    return found;
}

// The visible items below `item` named `name`, in the order of the tree.
std::vector<QQuickItem*> itemsNamed(QQuickItem* item, const QString& name) {
    std::vector<QQuickItem*> found;
    // Visibility in Qt Quick is inherited, so nothing below a hidden item can be visible and the
    // whole branch can be left out.
    if (!item->isVisible()) return found;
    // The parent is added before its children are searched, and children keep their order. The
    // starter card test relies on this when it pairs the i-th title with the i-th value.
    if (item->objectName() == name) found.push_back(item);
    for (QQuickItem* child : item->childItems()) {
        for (QQuickItem* match : itemsNamed(child, name)) found.push_back(match);
    }
    return found;
}

// The assistant's window over a workspace whose catalogue holds the two starters, on a 16 GiB machine.
class SetupAssistantView : public ::testing::Test {
protected:
    SetupAssistantView() { makeModel(); }

    // Builds model_ anew, with a new library in library_. The constructor calls it once, and
    // withoutLocalMemoryControls() calls it again. The view model from show() is given *model_, so
    // a rebuild belongs before show().
    void makeModel() {
        WorkspaceModel::Dependencies dependencies;
        std::vector<CuratedModel> starters{catalogueTest::installableModel("CM-L32-3B-4B"),
                                           catalogueTest::installableModel("CM-L32-1B-4B")};
        // The starters' own licence name: long enough to wrap where its row leaves it too little room.
        for (CuratedModel& starter : starters) starter.licence = "Llama 3.2 Community License";
        // The test keeps its own share of the library, which lets it move a starter through
        // download states without any real download.
        library_ = std::make_shared<LocalModelLibrary>(catalogueTest::catalogueOf(std::move(starters)));
        dependencies.localModels = library_;
        // 16 shifted left by 30 is 17,179,869,184 bytes. The 64-bit type is needed because that
        // does not fit in 32 bits. Fixing the memory here keeps the budget range the same on
        // whatever machine runs the tests.
        dependencies.machineMemoryBytesOverride = std::uint64_t{16} << 30;
        model_ = fixture_.makeScriptedModel(std::move(dependencies));
    }

    // Opens the window at `step` and returns it settled. The assistant is replaced on each call
    // and the window gets a raw pointer to it, so an earlier view must be gone first; the looping
    // tests ensure this by holding the view in a variable local to one round.
    std::unique_ptr<viewtest::ShownView> show(PLOVENSetupStep step, QSize size = {1020, 900}) {
        // The state goes in before the view model is created, so that the view model starts out
        // from a coordinator already at the wanted step.
        coordinator_.setState({2, false, false, step});
        assistant_ = std::make_unique<PLOVENSetupAssistantViewModel>(coordinator_, *model_, &appearance_, budget_);
        auto view = std::make_unique<viewtest::ShownView>(
            QStringLiteral("PLOVEN.Faldimere.SetupAssistant"), QStringLiteral("PLOVENSetupAssistantWindow"),
            QVariantMap{{"coordinator", QVariant::fromValue(&appearance_)}, {"assistant", QVariant::fromValue(assistant_.get())}},
            size);
        // The test reports the appearance itself, once the window exists. The settle that follows
        // lets whatever this changes reach the items before a test reads them.
        assistant_->viewAppeared();
        view->settle();
        return view;
    }

    // A build whose features leave out Local inference, and with it the memory controls.
    void withoutLocalMemoryControls() {
        // Both files are written before the model is rebuilt, since the model made by the
        // constructor predates them. The catalogue written here lists session.create as its one
        // feature.
        fixture_.write(PublicBuildConfigurationLoader::featureCatalogueFileName,
                       documentText(catalogueTest::featureCatalogueOf({catalogueTest::featureRecord("session.create")}).toJSON()));
        fixture_.writeProfile();
        makeModel();
    }

    // Replaces the field's text the way a user does: everything selected, then typed over.
    static void retype(viewtest::ShownView& view, const QString& text) {
        QQuickItem* field = view.item(QStringLiteral("setup-memory-budget"));
        field->forceActiveFocus();
        QMetaObject::invokeMethod(field, "selectAll");
        view.type(QStringLiteral("setup-memory-budget"), text);
        view.settle();
    }

    // Declaration order matters from here down. The stores take their paths from fixture_, and
    // both coordinators take settings_, so these must be built first. Destruction runs in reverse,
    // so assistant_ goes while the model, coordinators and stores it was given still exist.
    workspaceTesting::WorkspaceFixture fixture_;
    std::shared_ptr<LocalModelLibrary> library_;
    std::unique_ptr<WorkspaceModel> model_;
    std::shared_ptr<UserDefaults> settings_ = std::make_shared<UserDefaults>(fixture_.configurationFolder() / "setup.conf");
    // The budget has a file apart from the assistant's settings, and the tests read it directly to
    // tell a value that was saved from one that was merely typed.
    std::shared_ptr<UserDefaults> budget_ = std::make_shared<UserDefaults>(fixture_.configurationFolder() / "budget.conf");
    PLOVENSetupAssistantCoordinator coordinator_{settings_};
    PLOVENAppearanceCoordinator appearance_{settings_};
    std::unique_ptr<PLOVENSetupAssistantViewModel> assistant_;
};

}  // namespace

// Follows one stored value, 8, through three entries. 13 is above the range: it draws a warning
// but leaves the button enabled, and the save refuses it. 4.5 is not a whole number and disables
// the button at once. 10 is accepted, yet the store keeps 8 until the click.
TEST_F(SetupAssistantView, TheBudgetFieldIsCheckedAtEveryKeystrokeAndSavedByContinue) {
    budget_->setInteger(LocalMemoryBudget::defaultsKey, 8);
    const auto view = show(PLOVENSetupStep::memory);
    ASSERT_NE(view->root(), nullptr);
    EXPECT_EQ(view->item("setup-memory-range")->property("value").toString(), QString::fromUtf8("4\u201312 GiB"));
    EXPECT_EQ(view->item("setup-memory-status")->property("text").toString(), "Local memory budget is saved");

    retype(*view, "13");
    EXPECT_TRUE(view->item("setup-memory-warning")->property("text").toString().startsWith("This computer supports at most 12 GiB"));
    EXPECT_TRUE(view->item("setup-primary-action")->isEnabled()) << "the upper limit is checked by the save";
    view->click("setup-primary-action");
    // Staying on the memory step is the sign that the save was refused. The later check that the
    // store still holds 8 also covers this click.
    EXPECT_EQ(assistant_->selectedStep(), PLOVENSetupStep::memory);

    retype(*view, "4.5");
    EXPECT_EQ(view->item("setup-memory-warning")->property("text").toString(), "Use a whole number of gibibytes, without decimals.");
    EXPECT_FALSE(view->item("setup-primary-action")->isEnabled());

    retype(*view, "10");
    EXPECT_EQ(view->item("setup-memory-status")->property("text").toString(), "Valid value. Select Save & Continue to apply it.");
    EXPECT_EQ(budget_->integer(LocalMemoryBudget::defaultsKey), 8);
    view->click("setup-primary-action");
    EXPECT_EQ(budget_->integer(LocalMemoryBudget::defaultsKey), 10);
    // A successful save moves on to the next step, and the starter's card below shows that the
    // page itself changed along with the view model's step.
    EXPECT_EQ(assistant_->selectedStep(), PLOVENSetupStep::models);
    view->settle();
    EXPECT_NE(view->findItem("setup-starter-model-CM-L32-3B-4B"), nullptr);
}

TEST_F(SetupAssistantView, SidebarOpensOnlyAvailableStepsAndMarksTheCompleteOnes) {
    const auto view = show(PLOVENSetupStep::welcome);
    ASSERT_NE(view->root(), nullptr);
    EXPECT_FALSE(view->item("setup-step-modelRoles")->isEnabled());
    // The click on a disabled step must have no effect, so the selection is compared with the step
    // the window opened on.
    view->click("setup-step-modelRoles");
    EXPECT_EQ(assistant_->selectedStep(), PLOVENSetupStep::welcome);
    EXPECT_TRUE(view->item("setup-step-complete-welcome")->isVisible());
    EXPECT_TRUE(view->item("setup-step-complete-appearance")->isVisible());
    EXPECT_FALSE(view->item("setup-step-complete-readiness")->isVisible());
    EXPECT_FALSE(view->item("setup-back")->isVisible());

    view->click("setup-step-models");
    EXPECT_EQ(assistant_->selectedStep(), PLOVENSetupStep::models);
    view->settle();
    EXPECT_EQ(view->item("setup-page-title")->property("text").toString(), "Get Your First Local Model");
    // The install button starts disabled and becomes enabled after both the terms and the download
    // are agreed to for the 3B starter, which is the one this button installs.
    EXPECT_FALSE(view->item("setup-install-recommended-model")->isEnabled());
    view->click("setup-accept-terms-CM-L32-3B-4B");
    view->click("setup-authorize-download-CM-L32-3B-4B");
    EXPECT_TRUE(view->item("setup-install-recommended-model")->isEnabled());
}

TEST_F(SetupAssistantView, TheNoticeShowsTheWorkspacesRefusalUntilOK) {
    const auto view = show(PLOVENSetupStep::memory);
    ASSERT_NE(view->root(), nullptr);
    EXPECT_FALSE(view->item("setup-workspace-notice")->isVisible());
    // The error is set straight on the model, so this covers how the notice follows the model's
    // message and not how a failed save produces it.
    model_->setErrorMessage(std::string(WorkspaceModel::memoryBudgetNotAppliedMessage));
    view->settle();
    EXPECT_EQ(view->item("setup-workspace-notice")->property("text").toString(), "PLOVEN could not apply the Local memory budget.");
    EXPECT_TRUE(view->item("setup-workspace-notice")->isVisible());
    view->click("setup-workspace-notice-dismiss");
    EXPECT_FALSE(view->item("setup-workspace-notice")->isVisible());
    // Dismissing clears the model's message as well as hiding the item; the notice holds no
    // separate state that could bring the text back.
    EXPECT_EQ(model_->errorMessage(), std::nullopt);
}

// Without memory controls the budget is still stored; the step says so, and no notice contradicts it
// (the workspace's window shows its configuration error).
TEST_F(SetupAssistantView, ABuildWithoutMemoryControlsSavesTheBudgetWithNoNoticeBesideIt) {
    // Has to precede show(), because it replaces the model that the assistant is built on.
    withoutLocalMemoryControls();
    const auto view = show(PLOVENSetupStep::memory);
    ASSERT_NE(view->root(), nullptr);
    retype(*view, "10");
    view->click("setup-primary-action");
    // The refusal arrives as the configuration error, which is separate from the errorMessage()
    // that feeds the notice. This is why the notice can stay hidden although the controls are
    // disabled.
    ASSERT_EQ(model_->configurationError(), std::string(WorkspaceModel::localMemoryControlsDisabledMessage));
    EXPECT_EQ(budget_->integer(LocalMemoryBudget::defaultsKey), 10);
    // The save has moved the assistant past the memory step, so the test goes back to read the
    // status that the page shows for the stored budget.
    assistant_->setSelectedStep(PLOVENSetupStep::memory);
    view->settle();
    EXPECT_EQ(view->item("setup-memory-status")->property("text").toString(), "Local memory budget is saved");
    EXPECT_FALSE(view->item("setup-workspace-notice")->isVisible());
}

TEST_F(SetupAssistantView, TheSidebarHoldsItsTextsAtEveryFontSize) {
    for (const auto& condition : viewtest::layoutConditions) {
        SCOPED_TRACE(viewtest::describe(condition));
        // The font size is set before the window is created, so the first layout already uses it.
        // The same order holds in the other looping tests.
        appearance_.setFontSizeRawValue(QString::fromLatin1(condition.fontSize));
        const auto view = show(PLOVENSetupStep::welcome, condition.windowSize);
        ASSERT_NE(view->root(), nullptr);
        // Comparing with an empty list, rather than checking for emptiness, makes a failure print
        // the texts that did not fit.
        EXPECT_EQ(viewtest::unfittedTexts(view->item("setup-sidebar")), std::vector<std::string>());
    }
}

// A starter's facts keep one line each beside their titles while the other starter installs, at the
// assistant's own window size and larger, at every font size.
TEST_F(SetupAssistantView, AStarterCardKeepsItsFactsOnOneLineAsTheOtherInstalls) {
    for (const auto& condition : setupWindowConditions()) {
        SCOPED_TRACE(viewtest::describe(condition));
        appearance_.setFontSizeRawValue(QString::fromLatin1(condition.fontSize));
        // The library outlives each round, and the previous round left this starter installed.
        // Resetting it lets every window open with the starter not yet installed.
        library_->setState("CM-L32-3B-4B", LocalModelState::notInstalled);
        const auto view = show(PLOVENSetupStep::models, condition.windowSize);
        ASSERT_NE(view->root(), nullptr);
        assistant_->setSelectedStep(PLOVENSetupStep::models);
        view->settle();
        // The 3B starter changes state while the 1B card is measured. The window stays open
        // between the two states, so the card is checked after a live relayout and not just as
        // first drawn.
        for (const LocalModelState& state : {LocalModelState::downloading(0.5), LocalModelState::installed}) {
            library_->setState("CM-L32-3B-4B", state);
            view->settle();
            QQuickItem* card = view->item("setup-starter-model-CM-L32-1B-4B");
            ASSERT_NE(card, nullptr);
            EXPECT_EQ(viewtest::unfittedTexts(card), std::vector<std::string>());
            const std::vector<QQuickItem*> licences = setupTextsReading(card, QStringLiteral("Llama 3.2 Community License"));
            // Exactly one match is required before front() is used, which would be undefined on an
            // empty list. The line count is then checked separately, because a wrapped text can
            // still lie wholly inside its item.
            ASSERT_EQ(licences.size(), 1u);
            EXPECT_EQ(licences.front()->property("lineCount").toInt(), 1) << "shown " << licences.front()->width() << " wide";
            // Each value starts on its title's line, and each fact ends above the next one's title.
            const auto titles = itemsNamed(card, QStringLiteral("setup-labeled-value-title"));
            const auto values = itemsNamed(card, QStringLiteral("setup-labeled-value-value"));
            // The loop indexes both lists with one counter, so unequal lengths must stop the test
            // here. Requiring at least three facts keeps the loop from passing with too little to
            // compare.
            ASSERT_EQ(titles.size(), values.size());
            ASSERT_GE(titles.size(), 3u);
            for (std::size_t i = 0; i < titles.size(); ++i) {
                EXPECT_NEAR(sceneRect(titles[i]).top(), sceneRect(values[i]).top(), 0.5) << titles[i]->property("text").toString().toStdString();
                if (i + 1 < titles.size()) {
                    // The lower of the two bottoms counts, since a value may be taller than its
                    // title. With a title ending at 40 and its value at 56, the next title must
                    // start at 55.5 or below; the half pixel allows for fractional layout
                    // positions.
                    EXPECT_LE(std::max(sceneRect(titles[i]).bottom(), sceneRect(values[i]).bottom()), sceneRect(titles[i + 1]).top() + 0.5)
                        << titles[i + 1]->property("text").toString().toStdString() << " drawn over the fact above";
                }
            }
        }
    }
}

// A starter waiting for the hub says why and when it tries next, keeps Pause and Cancel, and leaves the
// other starter free to install.
TEST_F(SetupAssistantView, AWaitingStarterSaysWhyKeepsItsControlsAndLeavesTheOtherFree) {
    const auto view = show(PLOVENSetupStep::models, {900, 600});
    ASSERT_NE(view->root(), nullptr);
    assistant_->setSelectedStep(PLOVENSetupStep::models);
    // The 1B starter gets its terms and download agreed to in advance, so that the waiting 3B is
    // what the check of the optional install button really tests.
    assistant_->setStarterTermsAccepted("CM-L32-1B-4B", true);
    assistant_->setStarterDownloadAuthorized("CM-L32-1B-4B", true);
    // 0.42 appears as 42% in the status. The next attempt is set relative to the current time, so
    // the text is compared up to "Next try at " and the time itself is left out.
    library_->setState("CM-L32-3B-4B", LocalModelState::retryScheduled(0.42, Date::now().addingSeconds(32),
                                                                       "Could not connect to the server."));
    view->settle();
    QQuickItem* status = view->item("setup-install-status-CM-L32-3B-4B");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->isVisible());
    EXPECT_TRUE(status->property("text").toString().startsWith(
        "Retry scheduled from 42%. Could not connect to the server. Next try at "))
        << status->property("text").toString().toStdString();
    EXPECT_EQ(viewtest::unfittedTexts(view->item("setup-starter-model-CM-L32-3B-4B")), std::vector<std::string>());
    EXPECT_TRUE(view->item("setup-install-optional-model")->isEnabled()) << "the 1B can be installed meanwhile";
    // In a window 600 high the status may lie outside the visible part of the page, so it is
    // scrolled into view before the picture is taken.
    viewtest::scrollIntoView(status);
    view->settle();
    view->snapshot("setup-starter-waiting");

    view->click("setup-pause-install-CM-L32-3B-4B");
    EXPECT_EQ(library_->state("CM-L32-3B-4B").kind, LocalModelState::Kind::paused);
    // Lets the card follow the paused state before its Cancel button is clicked.
    view->settle();
    view->click("setup-cancel-install-CM-L32-3B-4B");
    // Pausing shows in the library right after the click, but cancelling is given time to finish
    // by running the event loop until the state changes.
    ASSERT_TRUE(eventLoopTesting::spinUntil(
        [&] { return library_->state("CM-L32-3B-4B").kind == LocalModelState::Kind::notInstalled; }));
}

// The skin cards stand three in a row only where that cuts none of their names and descriptions.
TEST_F(SetupAssistantView, TheSkinCardsShowTheirTextsWholeAtEveryFontSize) {
    for (const auto& condition : setupWindowConditions()) {
        SCOPED_TRACE(viewtest::describe(condition));
        appearance_.setFontSizeRawValue(QString::fromLatin1(condition.fontSize));
        const auto view = show(PLOVENSetupStep::appearance, condition.windowSize);
        ASSERT_NE(view->root(), nullptr);
        assistant_->setSelectedStep(PLOVENSetupStep::appearance);
        view->settle();
        EXPECT_EQ(viewtest::unfittedTexts(view->item("setup-skin-cards")), std::vector<std::string>());
        // Within the page's card, and the font sizes too.
        const QRectF card = sceneRect(view->item("setup-appearance-card"));
        // Right edges are compared in scene coordinates, because the options and the card need not
        // share a parent. The font size row is included since it widens with the text.
        for (const char* name :
             {"skin-option-standard", "skin-option-tech-dark", "skin-option-tech-light", "setup-font-size"}) {
            EXPECT_LE(sceneRect(view->item(name)).right(), card.right() + 0.5) << name << " runs past its card";
        }
    }
}

// The appearance page offers every skin, each drawn in its own palette, and every font size.
TEST_F(SetupAssistantView, EverySkinAndFontSizeCanBeChosen) {
    // The appearance page is loaded alone, without the window, so show() is not used and its setup
    // is repeated here. The test then owns the theme environment and can read the typography from
    // it. The view is declared after the environment and so is destroyed before it.
    coordinator_.setState({2, false, false, PLOVENSetupStep::appearance});
    assistant_ = std::make_unique<PLOVENSetupAssistantViewModel>(coordinator_, *model_, &appearance_, budget_);
    PLOVENThemeEnvironment environment;
    environment.setCoordinator(&appearance_);
    viewtest::ShownView view(QStringLiteral("PLOVEN.Faldimere.SetupAssistant"), QStringLiteral("AppearanceStep"),
                             {{"environment", QVariant::fromValue(&environment)},
                              {"coordinator", QVariant::fromValue(&appearance_)},
                              {"assistant", QVariant::fromValue(assistant_.get())}},
                             QSize(900, 600));
    ASSERT_NE(view.root(), nullptr);
    // Equal colours collapse in a set, so its size matches the number of skins just when every
    // canvas differs. A new skin that shares another's canvas colour would fail this test.
    std::set<QRgb> canvases;
    for (const PLOVENInterfaceSkin skin : allInterfaceSkins) {
        const QString name = QStringLiteral("skin-option-") + qtText(rawValue(skin));
        SCOPED_TRACE(name.toStdString());
        canvases.insert(view.item(name)->property("preview").value<PLOVENTheme>().canvas.rgb());
        view.click(name);
        EXPECT_EQ(appearance_.interfaceSkin(), skin);
        EXPECT_TRUE(view.item(name)->property("isSelected").toBool());
    }
    EXPECT_EQ(canvases.size(), allInterfaceSkins.size()) << "each card previews its own skin";

    // Starting at zero lets the first size pass with any positive body size. After that,
    // allFontSizes must run from smallest to largest, as each size is compared with the one
    // before.
    double previous = 0;
    for (const PLOVENFontSize size : allFontSizes) {
        const QString name = QStringLiteral("setup-font-size-") + qtText(rawValue(size));
        SCOPED_TRACE(name.toStdString());
        view.click(name);
        EXPECT_EQ(appearance_.fontSize(), size);
        EXPECT_TRUE(view.item(name)->property("checked").toBool());
        const double body = environment.typography().pointSize(PLOVENTextStyle::body);
        EXPECT_GT(body, previous) << "each size is larger than the one before";
        previous = body;
    }
    EXPECT_EQ(view.item("setup-font-size-extra-large")->property("text").toString(), QString::fromUtf8("Extra Large \u00b7 130%"));
}

TEST_F(SetupAssistantView, TheCloseConfirmationsButtonsStandOnOneLine) {
    appearance_.setFontSizeRawValue(QStringLiteral("extra-large"));
    const auto view = show(PLOVENSetupStep::welcome, {1240, 780});
    ASSERT_NE(view->root(), nullptr);
    // The function belongs to the QML root and is called by name. Its arguments are wrapped as
    // QVariant because untyped parameters of a QML function have that type.
    QMetaObject::invokeMethod(view->root(), "presentCloseConfirmation", Q_ARG(QVariant, QStringLiteral("Progress is kept.")),
                              Q_ARG(QVariant, false));
    view->settle();
    // Centres are compared instead of tops, so buttons of unequal height still count as aligned:
    // one 40 high at 100 and one 30 high at 105 both have their centre at 120.
    const auto centre = [&](const char* name) {
        const QQuickItem* button = view->item(name);
        return button->mapToScene(QPointF(0, button->height() / 2)).y();
    };
    EXPECT_DOUBLE_EQ(centre("setup-close-keep"), centre("setup-close-confirm"));
    // Its check box is in the body text's size as the rest of the dialog, not the desktop's.
    EXPECT_DOUBLE_EQ(view->item("setup-close-suppress")->property("font").value<QFont>().pointSizeF(),
                     view->item("setup-close-keep")->property("font").value<QFont>().pointSizeF());
    view->click("setup-close-keep");
    const QQuickItem* keep = view->findItem("setup-close-keep");
    // The dialog may be destroyed on closing or just hidden, and either counts as closed. The null
    // check comes first so that isVisible() is not called on a button that is gone.
    EXPECT_TRUE(keep == nullptr || !keep->isVisible()) << "Keep Setting Up closes the confirmation";
}

}  // namespace ploven::setupAssistantViewTests
