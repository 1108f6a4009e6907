// The model catalogue as a user meets it offscreen, over a library that downloads from the local model
// hub: open a model, tick both consents, install, pause, resume and remove it.

#include "PLOVENFaldimere/ModelCatalogue/LocalModelsViewModel.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/tests/ModelInstallation/LocalHubTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/LocalModelLibraryTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <gtest/gtest.h>

namespace ploven::localModelsViewTests {

using viewtest::centreOf;
using namespace libraryTesting;
using eventLoopTesting::spinUntil;
using localHubTesting::LocalHub;
using localHubTesting::ModelFile;
using viewtest::ShownView;
using Kind = LocalModelState::Kind;

namespace {

constexpr const char* catalogueWindow = R"(
    import QtQuick
    import PLOVEN.Faldimere.Theme
    import PLOVEN.Faldimere.ModelCatalogue
    PLOVENThemedRoot {
        id: root
        required property LocalModelsViewModel viewModel
        content: Component {
            LocalModelsView { viewModel: root.viewModel }
        }
    })";

// The limit of a single wait, not a delay: a wait ends as soon as its condition holds. It has to
// stay well above the twenty seconds or so that the throttled download takes.
constexpr auto downloadGuard = std::chrono::milliseconds(60000);

// The weights make up nearly the whole download: 3145728 bytes against 32768 for the tokenizer and
// 22 for the configuration. Progress beyond 512 KiB therefore means that the weights are partly
// through, whatever the order of the files.
std::vector<ModelFile> modelFiles() {
    return {{"config.json", R"({"model_type":"llama"})"},
            {"model.safetensors", localHubTesting::randomBytes(3 * 1024 * 1024, 11)},
            {"tokenizer.json", localHubTesting::randomBytes(32 * 1024, 12)}};
}

}  // namespace

// Drives the real library and view model against a hub process of its own, with the workspace
// replaced by a few callbacks. The tests act through the window and check the outcome both there
// and in the library, so a button that changes nothing but its looks is caught.
class LocalModelsViewTests : public ::testing::Test {
protected:
    // A slow hub, so that the download can be paused midway: about twenty seconds for the model, most of them
    // after the pause is asked for, even where the sanitizers and a loaded machine slow each click and settle.
    LocalModelsViewTests() : hub_(model_.repository, files_, {"--throttle", "150000"}) {
        // The installer works over the hub's session, so `hub_` is declared before `library_` and
        // outlives it.
        library_ = fixture_.make(ModelInstallation::forInstaller(std::make_unique<ManagedModelInstaller>(hub_.session())));
        // Gives work that the library's construction may have queued a turn of the event loop
        // before the view model is built over it.
        eventLoopTesting::spinFor(std::chrono::milliseconds(5));
        LocalModelsViewModel::Host host;
        // A fixed budget, so that this figure does not vary with the memory of the machine that
        // runs the test.
        host.localMemoryBudgetGiB = [] { return std::int64_t{16}; };
        host.designateFallback = [](const CuratedModel&) {};
        // The workspace's removal in short: the library's removal in a task, its failure reported back.
        host.removeManaged = [this](const CuratedModel& model) {
            // The model is captured by value because the reference belongs to the caller, who may
            // be done with it while the removal is still suspended. The task also uses the
            // fixture, so a test that removes a model waits for the removal to end.
            AsyncTask::start([this, model]() -> QCoro::Task<void> {
                try {
                    co_await library_->removeManaged(model, true);
                } catch (const std::exception& error) {
                    // `view_` is still empty when this callback is written, but it is read when a
                    // removal fails, and by then the constructor has set it.
                    view_->reportHostFailure(error.what());
                }
            });
        };
        view_ = std::make_unique<LocalModelsViewModel>(*library_, std::move(host));
    }

    std::unique_ptr<ShownView> show() {
        return std::make_unique<ShownView>(QByteArray(catalogueWindow),
                                           QVariantMap{{"coordinator", QVariant::fromValue(&coordinator_)},
                                                       {"viewModel", QVariant::fromValue(view_.get())}},
                                           QSize(1100, 1000));
    }
    // Scrolls the details sheet so that the named item is in view, then clicks it.
    bool click(ShownView& view, const std::string& name) {
        // A missing item is not an error here: the scroll is skipped and the click's own result
        // tells the caller. The view settles after the click, so the checks that follow see what
        // it led to.
        if (QQuickItem* target = find(view, name)) reveal(view, target);
        const bool clicked = viewtest::clickInWindow(view.window(), QString::fromStdString(name));
        view.settle();
        return clicked;
    }
    // Gives null for an item that is not there. The tests look items up again after a change of
    // state instead of keeping the pointer, since the change may replace the row's buttons.
    QQuickItem* find(ShownView& view, const std::string& name) {
        return viewtest::findInWindow(view.window(), QString::fromStdString(name));
    }
    // Reads the library's state rather than the window's, so it can be compared with what the
    // window shows.
    Kind kind() const { return library_->state(model_.id).kind; }
    void reveal(ShownView& view, QQuickItem* target) {
        QQuickItem* scroll = find(view, "model-details-scroll");
        // Items outside the details sheet, such as a catalogue row, are left where they are, as is
        // everything while the sheet is closed.
        if (scroll == nullptr || !scroll->isAncestorOf(target)) return;
        // Two steps down: the scroll view's content item is the flickable, and the flickable's
        // content item is the one that moves. A position measured in the latter does not depend on
        // how far the sheet is scrolled now.
        auto* flickable = scroll->property("contentItem").value<QQuickItem*>();
        auto* content = flickable ? flickable->property("contentItem").value<QQuickItem*>() : nullptr;
        if (content == nullptr) return;
        const double top = target->mapToItem(content, QPointF(0, 0)).y();
        // The furthest the sheet can scroll. Content shorter than the sheet would give a negative
        // number, and std::clamp needs its upper bound to be no less than its lower one.
        const double limit = std::max(0.0, flickable->property("contentHeight").toDouble() - flickable->height());
        // Puts the item a third of the way down where it can. With a sheet 600 high and content of
        // 2000, an item at 900 gives 900 - 200 = 700, within the limit of 1400; an item at 100
        // would give -100 and stays at 0.
        flickable->setProperty("contentY", std::clamp(top - flickable->height() / 3, 0.0, limit));
        view.settle();
    }

    // The order of these fields matters: the model is described from the files, the fixture is
    // made from the model, the hub serves both, and the view model comes after the library it
    // refers to. Destruction runs the other way, so the view model goes before the library and the
    // library before the hub.
    std::vector<ModelFile> files_ = modelFiles();
    CuratedModel model_ = localHubTesting::installableHubModel(files_);
    LibraryFixture fixture_{{model_}};
    LocalHub hub_;
    std::unique_ptr<LocalModelLibrary> library_;
    std::unique_ptr<LocalModelsViewModel> view_;
    PLOVENAppearanceCoordinator coordinator_{std::make_shared<UserDefaults>(fixture_.defaultsFile())};
};

TEST_F(LocalModelsViewTests, AUserConsentsInstallsPausesResumesAndRemovesAModel) {
    const auto view = show();
    ASSERT_NE(view->root(), nullptr);
    const std::string id = model_.id;
    ASSERT_TRUE(click(*view, "catalogue-row-" + id));
    ASSERT_NE(find(*view, "close-model-details"), nullptr);
    QQuickItem* install = find(*view, "install-" + id);
    ASSERT_NE(install, nullptr);
    EXPECT_FALSE(install->isEnabled()) << "no consent yet";

    ASSERT_TRUE(click(*view, "accept-terms-" + id));
    EXPECT_FALSE(find(*view, "install-" + id)->isEnabled()) << "one consent is not enough";
    ASSERT_TRUE(click(*view, "authorize-network-" + id));
    ASSERT_TRUE(find(*view, "install-" + id)->isEnabled());
    view->snapshot(QStringLiteral("local-models-consents"));

    ASSERT_TRUE(click(*view, "install-" + id));
    ASSERT_EQ(kind(), Kind::downloading);
    ASSERT_TRUE(spinUntil([&] {
        // There may be no entry before the first report, hence the check against the end. Past 512
        // KiB about a sixth of the 3178518 bytes has arrived, which leaves the pause a download
        // that is still running.
        const auto progress = library_->transferProgressByModelID().find(id);
        return progress != library_->transferProgressByModelID().end() && progress->second.completedBytes > 512 * 1024;
    }, downloadGuard));
    view->settle();
    EXPECT_NE(find(*view, "install-progress-" + id), nullptr);
    EXPECT_NE(find(*view, "active-model-download-summary"), nullptr);

    ASSERT_TRUE(click(*view, "pause-install-" + id));
    // The pause is not immediate, so the state is awaited. The message prints the numeric states
    // to tell a download that ran on from one that finished before the pause took hold.
    ASSERT_TRUE(spinUntil([&] { return kind() == Kind::paused; }, downloadGuard))
        << "the model's state is " << static_cast<int>(kind()) << " (downloading is "
        << static_cast<int>(Kind::downloading) << ", installed " << static_cast<int>(Kind::installed) << ")";
    view->settle();
    EXPECT_TRUE(library_->hasAcceptedAcknowledgement(model_)) << "the install recorded the consents";
    EXPECT_NE(find(*view, "acknowledgement-current-" + id), nullptr);
    QQuickItem* resume = find(*view, "resume-install-" + id);
    ASSERT_NE(resume, nullptr);
    EXPECT_TRUE(resume->isEnabled()) << "the recorded acknowledgement stands for the consents";
    view->snapshot(QStringLiteral("local-models-paused"));

    ASSERT_TRUE(click(*view, "resume-install-" + id));
    ASSERT_TRUE(spinUntil([&] { return kind() == Kind::installed; }, downloadGuard));
    view->settle();
    EXPECT_TRUE(fs::exists(fixture_.root() / id / "model.safetensors"));

    // The only installed model is the automatic Fallback, which cannot be deleted; disabled, it is not.
    EXPECT_FALSE(find(*view, "delete-" + id)->isEnabled());
    // Set on the library directly and not through the window, so the delete button can become
    // enabled only if the view follows the library's change.
    library_->setDisabledModelIDs({id});
    view->settle();
    ASSERT_TRUE(find(*view, "delete-" + id)->isEnabled());
    ASSERT_TRUE(click(*view, "delete-" + id));
    // The first click just records which model is to go; the files stay until the confirmation
    // starts the host's removal task, whose end is awaited below.
    ASSERT_EQ(view_->pendingRemovalModelID(), QString::fromStdString(id));
    ASSERT_NE(find(*view, "model-removal-confirm"), nullptr);
    ASSERT_TRUE(click(*view, "model-removal-confirm"));
    ASSERT_TRUE(spinUntil([&] { return kind() == Kind::notInstalled; }, downloadGuard));
    view->settle();
    // The model's whole folder has to be gone, not just the weights checked above.
    EXPECT_FALSE(fs::exists(fixture_.root() / id));
    EXPECT_NE(find(*view, "install-" + id), nullptr) << "the row offers the download again";
    EXPECT_TRUE(view_->actionFailure().isEmpty());

    ASSERT_TRUE(click(*view, "close-model-details"));
    EXPECT_TRUE(view_->selectedDetailModelID().isEmpty());
}

// The user scrolls the details to their end and installs: the download's Pause and Cancel that take the
// install button's place show whole, without another scroll.
TEST_F(LocalModelsViewTests, TheDownloadsButtonsShowWholeAfterAnInstallAtTheEndOfTheDetails) {
    // Not `show()`, whose window is 1000 high: at 780 the details do not fit, which the check on
    // the scroll position below confirms before anything is clicked.
    const auto view = std::make_unique<ShownView>(QByteArray(catalogueWindow),
                                                  QVariantMap{{"coordinator", QVariant::fromValue(&coordinator_)},
                                                              {"viewModel", QVariant::fromValue(view_.get())}},
                                                  QSize(1240, 780));
    ASSERT_NE(view->root(), nullptr);
    const std::string id = model_.id;
    ASSERT_TRUE(click(*view, "catalogue-row-" + id));
    ASSERT_TRUE(click(*view, "accept-terms-" + id));
    ASSERT_TRUE(click(*view, "authorize-network-" + id));
    auto* flickable = find(*view, "model-details-scroll")->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(flickable, nullptr);
    flickable->setProperty("contentY", std::max(0.0, flickable->property("contentHeight").toDouble() - flickable->height()));
    view->settle();
    ASSERT_GT(flickable->property("contentY").toDouble(), 0) << "the details are taller than the sheet";
    // Goes past the fixture's own `click`, which would first scroll the button to a third of the
    // sheet's height and so undo the position at the end that this test is about.
    ASSERT_TRUE(viewtest::clickInWindow(view->window(), QString::fromStdString("install-" + id)));
    ASSERT_TRUE(spinUntil([&] { return find(*view, "pause-install-" + id) != nullptr; }, downloadGuard));
    view->settle();
    view->snapshot(QStringLiteral("model-details-download-at-the-end"));
    for (const std::string& name : {"pause-install-" + id, "cancel-install-" + id}) {
        const QQuickItem* button = find(*view, name);
        ASSERT_NE(button, nullptr) << name;
        // Mapped to the flickable itself and not to its content item, so the numbers are relative
        // to the visible part: 0 is its top edge and its height the bottom one. In a sheet 600
        // high, a button from 580 to 620 fails the second check.
        const QRectF inView(button->mapToItem(flickable, QPointF(0, 0)), button->size());
        EXPECT_GE(inView.top(), 0) << name;
        EXPECT_LE(inView.bottom(), flickable->height()) << name << " is cut off by the sheet's bottom";
    }
    // Ends the slow download through the view model and waits for it, so that the transfer is not
    // still under way when the fixture is taken down.
    view_->perform(QStringLiteral("cancelInstallation"), QString::fromStdString(id));
    ASSERT_TRUE(spinUntil([&] { return kind() == Kind::notInstalled; }, downloadGuard));
}

// A download's row as the catalogue draws it, its progress a property of the root.
constexpr const char* downloadRow = R"(
    import QtQuick
    import PLOVEN.Faldimere.Theme
    import PLOVEN.Faldimere.ModelCatalogue
    PLOVENThemedRoot {
        id: root
        property real progress: 0.2
        property string activated: ""
        function element(kind, text, identifier, action) {
            return {kind: kind, text: text, detail: Math.round(root.progress * 100) + " %", icon: "", colour: "",
                    isCaption: false, isEnabled: true, isDestructive: false,
                    help: kind === "button" ? text + " the download" : "", accessibilityLabel: "",
                    accessibilityValue: "", identifier: identifier, action: action, progress: root.progress}
        }
        content: Component {
            Item {
                id: holder
                required property PLOVENThemeEnvironment environment
                ModelRowElements {
                    width: 400
                    environment: holder.environment
                    elements: [root.element("progress", "Downloading", "install-progress-m", ""),
                               root.element("button", "Pause", "pause-install-m", "pauseInstallation"),
                               root.element("button", "Cancel", "cancel-install-m", "cancelInstallation")]
                    onActivated: action => root.activated = action
                }
            }
        }
    })";

// `elements` is built from the root's progress, so each update hands the row a new array. If the
// row remade its buttons for that, the click could find none laid out yet; it has to land without
// a settle in between.
TEST(ModelRowElementsViewTests, AClickRightAfterAProgressUpdateLandsOnTheButtonThatWasThere) {
    QTemporaryDir folder;
    PLOVENAppearanceCoordinator coordinator(std::make_shared<UserDefaults>(fs::path(folder.path().toStdString()) / "d.conf"));
    ShownView view(QByteArray(downloadRow), {{"coordinator", QVariant::fromValue(&coordinator)}}, QSize(500, 300));
    ASSERT_NE(view.root(), nullptr);
    for (const double progress : {0.3, 0.4, 0.5}) {
        // The update and the click with no frame between them, as when a click arrives right after a report.
        view.root()->setProperty("progress", progress);
        ASSERT_TRUE(viewtest::clickInWindow(view.window(), "pause-install-m"));
        EXPECT_EQ(view.root()->property("activated").toString().toStdString(), "pauseInstallation") << "at " << progress;
        // Cleared so that a click lost in the next round shows as an empty action and not as this
        // round's leftover.
        view.root()->setProperty("activated", QString());
        view.settle();
    }
}

// Stacked buttons: the help of the lower one covers neither the one above it nor itself.
TEST(ModelRowElementsViewTests, AStackedButtonsHelpCoversNoOtherButton) {
    QTemporaryDir folder;
    PLOVENAppearanceCoordinator coordinator(std::make_shared<UserDefaults>(fs::path(folder.path().toStdString()) / "d.conf"));
    ShownView view(QByteArray(downloadRow), {{"coordinator", QVariant::fromValue(&coordinator)}}, QSize(500, 300));
    ASSERT_NE(view.root(), nullptr);
    QQuickItem* pause = view.item(QStringLiteral("pause-install-m"));
    QQuickItem* cancel = view.item(QStringLiteral("cancel-install-m"));
    ASSERT_TRUE(pause && cancel);
    // The help opens by hovering, so the pointer is really moved over the button, the lower of the
    // two.
    QTest::mouseMove(view.window(), centreOf(cancel));
    auto* tip = cancel->property("helpTip").value<QObject*>();
    ASSERT_NE(tip, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tip->property("opened").toBool(); }, 3000)) << "the help shows on hover";
    // The text is the button's own with " the download" added, so this also shows that the tip
    // belongs to Cancel and not to Pause.
    EXPECT_EQ(tip->property("text").toString(), QStringLiteral("Cancel the download"));
    // The tip's position is relative to its button, so it is mapped from there into the scene: a
    // button at (0, 40) with a tip at (0, 34) gives a rectangle that starts at (0, 74).
    const QRectF shown(cancel->mapToScene(QPointF(tip->property("x").toDouble(), tip->property("y").toDouble())),
                       QSizeF(tip->property("width").toDouble(), tip->property("height").toDouble()));
    // Both buttons are brought into the same scene coordinates. Rectangles that merely share an
    // edge do not intersect, so a tip that starts right where a button ends passes.
    for (const QQuickItem* button : {pause, cancel}) {
        EXPECT_FALSE(shown.intersects(QRectF(button->mapToScene(QPointF(0, 0)), button->size())))
            << button->objectName().toStdString();
    }
}

}  // namespace ploven::localModelsViewTests
