/*
 * Renders the announcement windows and the news tab of the settings from a feed that is built,
 * signed and answered inside the process. The application's dependencies must be pointed at that
 * feed first; the render pass later queues the signed document and the picture on the same shared
 * transport and fetcher, asks the coordinator to check, and waits for the result. The order of the
 * pictures matters, because the empty history can only be shown before the feed has arrived, and
 * skins and filters carry over from one picture to the next.
 */
#include "tools/WindowRenderer/AnnouncementRenders.hpp"

#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENFaldimere/Settings/SettingsViewModel.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/tests/Announcements/AnnouncementCoordinatorTestSupport.hpp"

#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QQuickWindow>

namespace ploven::render {

namespace {

using announcementCoordinatorTesting::CoordinatorFixture;
using announcementCoordinatorTesting::FeedItem;

// The key signs the document, and its trusted form is what the application verifies against.
// Transport and fetcher are shared pointers, so answers queued here later reach the objects the
// application already holds.
struct RenderedFeed {
    announcementSigningTesting::SigningKey key;
    std::shared_ptr<announcementCoordinatorTesting::ScriptedFeedTransport> transport =
        std::make_shared<announcementCoordinatorTesting::ScriptedFeedTransport>();
    std::shared_ptr<announcementCoordinatorTesting::ScriptedMediaFetcher> media =
        std::make_shared<announcementCoordinatorTesting::ScriptedMediaFetcher>();
};

// Created on first use and then the same for the whole process. Both public functions must see one
// key, or the signature would not match the key the application was told to trust.
RenderedFeed& renderedFeed() {
    static RenderedFeed feed;
    return feed;
}

// A wide banner in two colours, as a release note's picture.
std::vector<std::uint8_t> banner() {
    QImage image(960, 360, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 960, 360);
    gradient.setColorAt(0, QColor(24, 64, 140));
    gradient.setColorAt(1, QColor(210, 90, 60));
    painter.fillRect(image.rect(), gradient);
    // The painter has to let go of the image before it is saved.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

// Size and digest are computed from the very bytes the fetcher will return, so the picture passes
// a check against the feed. A changed banner needs no edit here.
std::string feedDocument(const std::vector<std::uint8_t>& picture) {
    const std::string image = "\"image\":{\"path\":\"/media/2026/release.png\",\"mimeType\":\"image/png\",\"byteLength\":" +
                              std::to_string(picture.size()) + ",\"sha256\":\"" + SHA256::hex(std::span<const std::uint8_t>(picture)) +
                              "\",\"altText\":\"The new session window\"},";
    // One item with a picture, one with a video and one with text only, newest first. The extra
    // parts are raw JSON members, each closed by a comma; keep it when editing them.
    const std::vector<FeedItem> items{
        {.id = "release-0-2", .title = "PLOVEN 0.2 is here", .publishedAt = "2026-03-01T10:00:00Z",
         .extra = image + "\"priority\":\"high\",\"message\":\"Models load faster, the companion answers by voice, and the "
                          "settings window has a new Info page with the product news.\",\"link\":{\"label\":\"Read the release "
                          "notes\",\"url\":\"https://ploven.app/news/0-2\"},"},
        {.id = "models-spring", .title = "New models for spring", .publishedAt = "2026-02-14T09:00:00Z",
         .extra = "\"video\":{\"path\":\"/media/2026/models.mp4\",\"mimeType\":\"video/mp4\",\"byteLength\":1000,\"sha256\":\"" +
                  std::string(64, '0') + "\",\"altText\":\"A tour of the new models\"},\"message\":\"Two new curated models are "
                  "ready to install from the catalogue.\","},
        {.id = "maintenance", .title = "A new home for the news", .publishedAt = "2026-01-20T08:00:00Z", .extra = "\"message\":\"The announcement service moves to a "
                                                                               "new host on 1 February; nothing changes for you.\","},
    };
    // The key ID must be the one under which useRenderedAnnouncements registers the trusted key.
    return renderedFeed().key.signedDocument(CoordinatorFixture::unsignedFeed(3, items), announcementCoordinatorTesting::keyID);
}

// Null while there is no window or its property holds no such model. It is looked up at each call
// instead of being kept, so the waiting conditions below see the model that is set at that moment.
PLOVENAnnouncementsViewModel* shown(PLOVENApplicationDelegate& delegate) {
    QQuickWindow* window = delegate.announcementsWindow();
    return window ? window->property("announcements").value<PLOVENAnnouncementsViewModel*>() : nullptr;
}

}  // namespace

// Has to run before the application delegate is built from these dependencies.
void useRenderedAnnouncements(PLOVENApplicationDelegate::Dependencies& dependencies) {
    RenderedFeed& feed = renderedFeed();
    dependencies.announcementTransport = feed.transport;
    dependencies.announcementTrustedKeys = std::vector{feed.key.trustedKey(announcementCoordinatorTesting::keyID)};
    dependencies.announcementOptions.mediaFetcher = feed.media;
    // Far longer than a render run, so the check made at startup does not come in between and fill
    // the history before its empty state is drawn.
    dependencies.announcementOptions.startupDelay = std::chrono::hours(24);
}

// Results are gathered with &=, which still evaluates the right side after a failure, so one bad
// picture does not stop the rest.
bool renderAnnouncementWindows(RenderContext& context) {
    auto& delegate = context.delegate;
    const QString& folder = context.folder;
    bool ok = true;
    PLOVENAnnouncementCoordinator& coordinator = delegate.announcementCoordinator();

    delegate.presentAnnouncements();
    ok &= render(delegate.announcementsWindow(), folder, "announcements-history-empty");

    const auto picture = banner();
    // Set before the check starts, so the picture is ready whenever the application asks for it.
    renderedFeed().media->answer = {picture, "image/png", std::string("announcements.ploven.app")};
    renderedFeed().transport->enqueue(CoordinatorFixture::answer(feedDocument(picture), std::string("\"r3\"")));
    // Only starts the check; the outcome arrives while spinUntil below is waiting.
    AsyncTask::start([&]() -> QCoro::Task<void> { co_await coordinator.checkNow(); });
    ok &= spinUntil([&] { return coordinator.lastOutcome().has_value(); });

    for (const char* skin : {"standard", "tech-dark"}) {
        delegate.appearanceCoordinator().setInterfaceSkinRawValue(QString::fromLatin1(skin));
        delegate.presentAnnouncements(PLOVENAnnouncementsViewModel::Mode::pendingItems(coordinator.eligibleItems()));
        // The picture is loaded separately from the item, so rendering at once could show the
        // panel without it.
        ok &= spinUntil([&] { return shown(delegate) && shown(delegate)->pendingPanel()->mediaRole() == "image"; });
        ok &= render(delegate.announcementsWindow(), folder, (std::string("announcements-pending-") + skin).c_str());
    }
    // The loop ends with tech-dark active, which the next file name relies on. Moving on from the
    // first item brings up the one with the video.
    shown(delegate)->pendingPanel()->next();
    ok &= render(delegate.announcementsWindow(), folder, "announcements-pending-video-tech-dark");
    // Puts the standard skin back for all the pictures that follow.
    delegate.appearanceCoordinator().setInterfaceSkinRawValue(QStringLiteral("standard"));

    // The same call as at the start, but now the history has items and a detail panel with a
    // picture to wait for.
    delegate.presentAnnouncements();
    ok &= spinUntil([&] { return shown(delegate) && shown(delegate)->detailPanel()->mediaRole() == "image"; });
    ok &= render(delegate.announcementsWindow(), folder, "announcements-history");
    shown(delegate)->historyList()->chooseFilter(QStringLiteral("Hidden"));
    ok &= render(delegate.announcementsWindow(), folder, "announcements-history-hidden-filter");
    delegate.announcementsWindow()->hide();

    delegate.openSettings("info");
    if (QQuickWindow* settings = delegate.settingsWindow()) {
        settings->property("settings").value<SettingsViewModel*>()->setSelectedInfoTab(QStringLiteral("news"));
        ok &= render(settings, folder, "settings-info-news");
        settings->hide();
    }
    return ok;
}

}  // namespace ploven::render
