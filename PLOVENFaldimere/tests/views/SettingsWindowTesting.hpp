#pragma once

// The settings window over the real application object, offscreen, for the window's view tests: the
// application launched with its consent recorded, a scripted speech driver with one voice and a
// desktop settings portal the test answers for (or one it gives), the window opened at a category, its
// controls found by name.

#include "PLOVENFaldimere/Consent/PLOVENFirstRunConsentCoordinator.hpp"
#include "PLOVENFaldimere/Settings/SettingsViewModel.hpp"
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"
#include "PLOVENFaldimere/tests/DesktopSession/FakeHotKeyRegistrar.hpp"
#include "PLOVENFaldimere/tests/Reader/ReaderTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"
#include "Platform/tests/BuildTreePath.hpp"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include <gtest/gtest.h>

namespace ploven::settingsWindowTesting {

// The desktop's settings as a test sets them: it answers at once, and passes on later changes.
struct FakeDesktopSettings final : DesktopSettingsSource {
    DesktopSettingsSource::Settings settings;
    Change changed;
    void read(const QStringList&, Answer answer) override { answer(settings); }
    bool watch(Change change) override {
        changed = std::move(change);
        return true;
    }
};

class SettingsWindowTest : public ::testing::Test {
protected:
    // Before SetUp: the build's features with the reader and the companion on.
    void writeFeaturesWithReaderAndCompanion() {
        using namespace catalogueTest;
        fixture_.write(PublicBuildConfigurationLoader::featureCatalogueFileName,
                       documentText(featureCatalogueOf({featureRecord("session.create"), featureRecord("provider.localMLX", {}, {"mlx"}),
                                                        featureRecord("session.reader"), featureRecord("session.companion")})
                                        .toJSON()));
        fixture_.writeProfile();
    }
    void SetUp() override {
        PLOVENApplicationDelegate::Dependencies dependencies;
        dependencies.model.configurationFolder = fixture_.configurationFolder();
        dependencies.model.machineMemoryBytesOverride = std::uint64_t{16} << 30;
        dependencies.defaults = defaults_;
        dependencies.legalFolder = platform::test::buildTreePath(PLOVEN_LEGAL_FOLDER);
        dependencies.announcementTransport = viewtest::offlineAnnouncementFeed();
        dependencies.terminateApplication = [] {};
        dependencies.makeHotKeyRegistrar = [] { return std::make_unique<hotKeyTesting::FakeRegistrar>(); };
        dependencies.openURL = [](const QUrl&) {};
        speech_->installed = {readerTesting::voice("daniel", "Daniel", "en-GB")};
        dependencies.readerSpeechDriver = speech_;
        if (desktopSettings_) {
            dependencies.desktopSettings = std::move(desktopSettings_);
        } else {
            auto desktop = std::make_unique<FakeDesktopSettings>();
            desktop_ = desktop.get();
            dependencies.desktopSettings = std::move(desktop);
        }
        delegate_ = std::make_unique<PLOVENApplicationDelegate>(std::move(dependencies));
        delegate_->firstRunConsentCoordinator().recordAcceptance("test", "1");
        delegate_->applicationDidFinishLaunching();
        ASSERT_TRUE(eventLoopTesting::spinUntil([&] {
            return delegate_->model().isSessionStoreLoaded() && !delegate_->startupPresentationID();
        }));
    }
    void TearDown() override {
        delegate_->applicationWillTerminate();
        delegate_.reset();
        QCoreApplication::processEvents();
    }

    QQuickWindow* open(const char* category) {
        delegate_->openSettings(category);
        QQuickWindow* window = delegate_->settingsWindow();
        if (window) eventLoopTesting::spinUntil([&] { return window->isExposed(); });
        settle();
        return window;
    }
    SettingsViewModel& settings() const { return *delegate_->settingsWindow()->property("settings").value<SettingsViewModel*>(); }
    void settle() const {
        for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
        // One rendered frame, whose polish lays out what the last change showed (a tab's cards): a click
        // before it may land where a card was.
        QQuickWindow* window = delegate_ ? delegate_->settingsWindow() : nullptr;
        if (window != nullptr) {
            viewtest::awaitRenderedFrame(window);
            QCoreApplication::processEvents();
        }
    }
    QQuickItem* item(const char* name) const {
        return viewtest::findInWindow(delegate_->settingsWindow(), QString::fromLatin1(name));
    }

    workspaceTesting::WorkspaceFixture fixture_;
    std::shared_ptr<readerTesting::FakeReaderSpeechDriver> speech_ = std::make_shared<readerTesting::FakeReaderSpeechDriver>();
    // The desktop's settings, when set before SetUp; a FakeDesktopSettings (desktop_) otherwise.
    std::unique_ptr<DesktopSettingsSource> desktopSettings_;
    FakeDesktopSettings* desktop_ = nullptr;
    std::shared_ptr<UserDefaults> defaults_ = std::make_shared<UserDefaults>(Locations::configRoot() / "defaults.conf");
    std::unique_ptr<PLOVENApplicationDelegate> delegate_;
};

}  // namespace ploven::settingsWindowTesting
