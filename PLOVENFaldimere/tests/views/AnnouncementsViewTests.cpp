// The announcements window's content offscreen over a coordinator with a scripted feed: the pending
// flow, the history's selection and empty states, pictures and videos shown only once the loader has
// verified them, the video's own controls, and the settings card.
#include "PLOVENAnnouncementsUI/AnnouncementHistoryListModel.hpp"
#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENFaldimere/Announcements/PLOVENAnnouncementSettingsSectionModel.hpp"
#include "PLOVENFaldimere/Announcements/PLOVENAnnouncementsViewModel.hpp"
#include "PLOVENFaldimere/Theme/PLOVENThemeEnvironment.hpp"
#include "PLOVENFaldimere/tests/Announcements/AnnouncementCoordinatorTestSupport.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace ploven::announcementsViewTests {

using namespace announcementCoordinatorTesting;
using eventLoopTesting::runToCompletion;
using eventLoopTesting::spinUntil;
using Mode = PLOVENAnnouncementsViewModel::Mode;

// A visible item below `root` whose `text` is `text`.
QQuickItem* withText(QQuickItem* root, const QString& text) {
    // A null root gives null, so the result of a failed lookup can be passed in and caught by the
    // caller's own check.
    if (!root) return nullptr;
    // The text must match exactly, which keeps "Play video" apart from "Play video, starts muted".
    // isVisible() is the effective visibility in Qt Quick, so an item inside a hidden parent does
    // not match either.
    if (root->isVisible() && root->property("text").toString() == text) return root;
    // Depth first, in child order: with several matches the first one found is returned.
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = withText(child, text)) return found;
    }
    return nullptr;
}

// One solid colour in a lossless format: a pixel read back later has exactly this colour, and
// pictures of different colours differ in their digests.
std::vector<std::uint8_t> png(QColor colour) {
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    // The buffer writes into `bytes` and must be open before the image is saved to it; the vector
    // returned is a copy that outlives both.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

// Builds one member of a feed item as JSON text, ending in a comma so that further members can
// follow it. Length and digest are computed from `bytes`, so a test gets a mismatch simply by
// serving other bytes. The strings are inserted without escaping and must contain no quotes or
// backslashes.
std::string mediaMember(const char* member, const std::string& path, const char* type, const std::vector<std::uint8_t>& bytes) {
    return std::string("\"") + member + "\":{\"path\":\"" + path + "\",\"mimeType\":\"" + type + "\",\"byteLength\":" +
           std::to_string(bytes.size()) + ",\"sha256\":\"" + SHA256::hex(std::span<const std::uint8_t>(bytes)) + "\"},";
}

class AnnouncementsViewTest : public ::testing::Test {
protected:
    CoordinatorFixture fixture;
    // Declared after the fixture that makes it: members are built in this order and destroyed in
    // reverse, so the fixture outlives the coordinator.
    std::unique_ptr<PLOVENAnnouncementCoordinator> coordinator = fixture.make();
    PLOVENThemeEnvironment environment;
    int closes = 0;
    QList<QUrl> opened;

    // Brings a feed into the coordinator through a complete check: the answer is queued first,
    // then the check runs to its end before this returns.
    void receive(const std::vector<FeedItem>& items, std::int64_t revision = 1) {
        fixture.transport->enqueue(CoordinatorFixture::answer(fixture.feed(revision, items)));
        // A check right after another is turned away as too soon. Moving the clock on by a minute
        // lets a test call this twice.
        fixture.clock = fixture.clock.addingSeconds(60);
        runToCompletion([&] { return coordinator->checkNow(); });
    }

    std::unique_ptr<PLOVENAnnouncementsViewModel> model(Mode mode) {
        // The callbacks capture the test fixture: closing is counted and links are collected,
        // instead of acting on a real window or browser.
        return std::make_unique<PLOVENAnnouncementsViewModel>(
            *coordinator, nullptr, std::move(mode),
            PLOVENAnnouncementsViewModel::Callbacks{.close = [this] { ++closes; }, .openURL = [this](const QUrl& url) { opened << url; }});
    }

    // The view gets plain pointers to the environment and the model, so the model must outlive it.
    // The tests declare the model first, which destroys the view first.
    std::unique_ptr<viewtest::ShownView> show(PLOVENAnnouncementsViewModel& model, QSize size = QSize(1040, 780)) {
        return std::make_unique<viewtest::ShownView>(
            QStringLiteral("PLOVEN.Faldimere.Announcements"), QStringLiteral("PLOVENAnnouncementsView"),
            QVariantMap{{QStringLiteral("environment"), QVariant::fromValue(&environment)},
                        {QStringLiteral("model"), QVariant::fromValue(&model)}},
            size);
    }
    // Like show(), for the settings card; the section must outlive the view returned.
    std::unique_ptr<viewtest::ShownView> showCard(PLOVENAnnouncementSettingsSectionModel& section, QSize size) {
        return std::make_unique<viewtest::ShownView>(
            QStringLiteral("PLOVEN.Faldimere.Announcements"), QStringLiteral("PLOVENAnnouncementSettingsSection"),
            QVariantMap{{QStringLiteral("environment"), QVariant::fromValue(&environment)},
                        {QStringLiteral("section"), QVariant::fromValue(&section)}},
            size);
    }

    static void settle() {
        // Handling one event can post others, so a single pass may leave bindings or deferred work
        // behind. The count is fixed and waits for no condition: loads and checks need
        // spinUntil().
        for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
    }
};

TEST_F(AnnouncementsViewTest, PendingItemsArePagedMarkedShownAndReadTogetherOnDone) {
    receive({{.id = "a", .publishedAt = "2026-03-01T12:00:00Z"}, {.id = "b", .publishedAt = "2026-03-01T11:00:00Z"},
             {.id = "c", .publishedAt = "2026-03-01T10:00:00Z"}});
    auto announcements = model(Mode::pendingItems(coordinator->pendingItems()));
    const auto view = show(*announcements);
    ASSERT_NE(view->root(), nullptr);
    QQuickItem* panel = view->item(QStringLiteral("announcements-pending-panel"));
    const AnnouncementPanelModel& shown = *announcements->pendingPanel();
    EXPECT_EQ(shown.counter(), "1 of 3");
    EXPECT_FALSE(shown.previousEnabled());
    // Opening the window marks only the page on screen as presented. Keys join identifier and
    // number, so the record {"a", 1} appears as "a#1".
    EXPECT_EQ(coordinator->presentedThisLaunch(), std::set<std::string>{"a#1"});

    // Two clicks lead from the first page to the third. The button is looked up again in each
    // round, so the test does not rely on the item surviving a page change.
    for (const char* expected : {"2 of 3", "3 of 3"}) {
        QQuickItem* next = withText(panel, QStringLiteral("Next"));
        ASSERT_NE(next, nullptr);
        // The event goes to the window, so the button's centre has to be mapped from its own
        // coordinates into the scene.
        QTest::mouseClick(view->window(), Qt::LeftButton, {}, next->mapToScene(next->boundingRect().center()).toPoint());
        settle();
        EXPECT_EQ(shown.counter(), expected);
    }
    EXPECT_FALSE(shown.nextEnabled());
    EXPECT_EQ(coordinator->presentedThisLaunch().size(), 3u);
    // Paging presents items without reading them: all three stay unread until Done.
    EXPECT_EQ(coordinator->unreadCount(), 3);

    // Hiding keeps the item in the list; the tick follows the coordinator.
    QQuickItem* hide = withText(panel, QStringLiteral("Don\u2019t show this announcement again"));
    ASSERT_NE(hide, nullptr);
    QTest::mouseClick(view->window(), Qt::LeftButton, {}, hide->mapToScene(hide->boundingRect().center()).toPoint());
    settle();
    // The page on screen is the third, which is "c", the item with the oldest date.
    EXPECT_TRUE(coordinator->history().isSuppressed({"c", 1}));
    EXPECT_TRUE(hide->property("checked").toBool());
    EXPECT_EQ(shown.counter(), "3 of 3");

    // Return is Done: every item of the list is read, also one never paged to again.
    QTest::keyClick(view->window(), Qt::Key_Return);
    settle();
    EXPECT_EQ(closes, 1);
    for (const char* id : {"a", "b", "c"}) EXPECT_TRUE(coordinator->history().record({id, 1})->isRead()) << id;
}

TEST_F(AnnouncementsViewTest, TheHistorySelectsTheFirstRowReadsItAndFollowsTheRows) {
    // The feed lists the older item first, so the selection of "new" below shows that the rows are
    // ordered by date and not by their place in the feed.
    receive({{.id = "old", .publishedAt = "2026-02-01T10:00:00Z"}, {.id = "new", .publishedAt = "2026-03-01T10:00:00Z"}});
    auto announcements = model(Mode::history());
    // Follows the list model through the filter and the second feed, and aborts the test at once
    // when its signals and its rows disagree.
    QAbstractItemModelTester tester(announcements->historyList(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto view = show(*announcements);
    ASSERT_NE(view->root(), nullptr);
    EXPECT_NE(view->findItem(QStringLiteral("announcements-history")), nullptr);
    EXPECT_EQ(announcements->selection(), "new#1");
    // Being selected is enough to read an item; the other row stays unread until it is selected.
    EXPECT_TRUE(coordinator->history().record({"new", 1})->isRead());
    EXPECT_FALSE(coordinator->history().record({"old", 1})->isRead());
    EXPECT_EQ(announcements->detailPanel()->title(), "Title new");

    // The filter leaves the selection alone, also when it hides the selected row.
    announcements->historyList()->chooseFilter(QStringLiteral("Unread"));
    settle();
    // Only "old" is left under Unread, because opening the history has already read "new".
    ASSERT_EQ(announcements->historyList()->rowCount(), 1);
    EXPECT_EQ(announcements->historyList()->shownRows()[0].id(), "old#1");
    EXPECT_EQ(announcements->selection(), "new#1");
    EXPECT_TRUE(announcements->hasDetail());

    // A hidden row offers to show it again.
    coordinator->setSuppressed({"new", 1}, true);
    settle();
    // The button is offered because the selected item is suppressed; pressing it lifts the
    // suppression and takes the button away again.
    view->click(QStringLiteral("announcements-show-again"));
    EXPECT_FALSE(coordinator->history().isSuppressed({"new", 1}));
    EXPECT_FALSE(announcements->showsShowAgain());

    // A check that drops the selected key moves the selection to the first row.
    receive({{.id = "other", .publishedAt = "2026-01-01T10:00:00Z"}, {.id = "old", .publishedAt = "2026-02-01T10:00:00Z"}}, 2);
    settle();
    // The second feed no longer holds "new". Of the two left, "old" from February comes before
    // "other" from January although the feed lists it last, so it is the first row.
    EXPECT_EQ(announcements->selection(), "old#1");
    EXPECT_EQ(announcements->statusSymbol(), "checkmark.circle");

    // Done in the history closes without marks.
    QTest::keyClick(view->window(), Qt::Key_Return);
    EXPECT_EQ(closes, 1);
    // "other" was never selected, and Done leaves it unread here, unlike in the pending list,
    // where Done reads every item.
    EXPECT_FALSE(coordinator->history().record({"other", 1})->isRead());
}

// In the window's smallest size the detail panel is narrow: the hide choice wraps beside Done, which
// stays inside the panel, and the two never overlap.
TEST_F(AnnouncementsViewTest, TheDetailPanelKeepsDoneAndTheHideChoiceInsideItAtEverySize) {
    receive({{.id = "a", .publishedAt = "2026-03-01T10:00:00Z"}});
    for (const QSize size : {QSize(760, 740), QSize(1040, 780)}) {
        SCOPED_TRACE(size.width());
        auto announcements = model(Mode::history());
        const auto view = show(*announcements, size);
        ASSERT_NE(view->root(), nullptr);
        QQuickItem* panel = view->item(QStringLiteral("announcements-detail-panel"));
        // Both buttons and the panel are compared in scene coordinates, since each has its own
        // coordinate system. The half unit on every side allows for rounding in the layout.
        const QRectF inside = panel->mapRectToScene(panel->boundingRect()).adjusted(-0.5, -0.5, 0.5, 0.5);
        QQuickItem* done = withText(panel, QStringLiteral("Done"));
        QQuickItem* hide = view->item(QStringLiteral("announcement-hide"));
        ASSERT_NE(done, nullptr);
        const QRectF doneArea = done->mapRectToScene(done->boundingRect());
        const QRectF hideArea = hide->mapRectToScene(hide->boundingRect());
        // contains() asks for the whole rectangle, so a button that sticks out on any side fails,
        // not just one that starts outside.
        EXPECT_TRUE(inside.contains(doneArea)) << "Done ends at " << doneArea.right() << ", the panel at " << inside.right();
        EXPECT_TRUE(inside.contains(hideArea));
        EXPECT_FALSE(hideArea.intersects(doneArea));
        EXPECT_EQ(viewtest::unfittedTexts(panel), std::vector<std::string>{});
    }
}

TEST_F(AnnouncementsViewTest, AnEmptyHistorySaysTheTrueCheckScheduleAndOffersCheckNow) {
    // Opened with no pending items, the window shows the history with its empty state instead of
    // an empty pending list.
    auto announcements = model(Mode::pendingItems({}));
    const auto view = show(*announcements);
    ASSERT_NE(view->root(), nullptr);
    EXPECT_EQ(view->item(QStringLiteral("announcements-empty-title"))->property("text").toString(), "No announcements yet");
    EXPECT_EQ(view->item(QStringLiteral("announcements-empty-message"))->property("text").toString(),
              "PLOVEN checks for product news each time it starts and when you choose Check Now, and never delays your work "
              "if the service is unavailable.");
    // Changed while the window is open: the message has to follow the coordinator without the view
    // being built again.
    coordinator->setAutomaticChecksEnabled(false);
    settle();
    EXPECT_EQ(view->item(QStringLiteral("announcements-empty-message"))->property("text").toString(),
              "PLOVEN checks for product news only when you choose Check Now, and never delays your work if the service is "
              "unavailable.");

    // Holding the transport keeps the check unfinished until release(), so the state during a
    // check can be looked at without racing the answer.
    fixture.transport->hold();
    fixture.transport->enqueue(AnnouncementTransportError::network("offline"));
    view->click(QStringLiteral("announcements-empty-check-now"));
    ASSERT_TRUE(spinUntil([&] { return coordinator->isChecking(); }));
    settle();
    // The two buttons differ during a check: the one in the empty state disappears, the one of the
    // history stays but is disabled.
    EXPECT_FALSE(view->item(QStringLiteral("announcements-empty-check-now"))->isVisible());
    EXPECT_FALSE(view->item(QStringLiteral("announcements-history-check-now"))->isEnabled());
    EXPECT_EQ(announcements->statusSymbol(), "arrow.triangle.2.circlepath");
    fixture.transport->release();
    ASSERT_TRUE(spinUntil([&] { return !coordinator->isChecking(); }));
    settle();
    // The failed check must replace the progress symbol, and the text below tells the user that
    // nothing else depends on the service.
    EXPECT_EQ(announcements->statusSymbol(), "wifi.exclamationmark");
    EXPECT_EQ(view->item(QStringLiteral("announcements-status"))->property("text").toString(),
              "The announcement service could not be reached. PLOVEN works normally without it and will try again later.");

    // Again at once: no request, and no check mark over a check that was not made.
    view->click(QStringLiteral("announcements-empty-check-now"));
    settle();
    // Still the one request from before. Nothing has moved the fixture's clock on since, so the
    // second press is refused as too soon, and the status keeps the earlier failure beside the
    // refusal.
    EXPECT_EQ(fixture.transport->requests().size(), 1u);
    EXPECT_EQ(announcements->statusSymbol(), "wifi.exclamationmark");
    EXPECT_EQ(view->item(QStringLiteral("announcements-status"))->property("text").toString(),
              "PLOVEN checked a moment ago. The announcement service could not be reached. PLOVEN works normally without "
              "it and will try again later.");
}

TEST_F(AnnouncementsViewTest, AViewNoLongerOnScreenMarksNothing) {
    auto announcements = model(Mode::history());
    // Retired before the feed arrives: the new item would otherwise become the selected first row
    // and be marked read without anyone seeing it.
    announcements->retire();
    receive({{.id = "a"}});
    EXPECT_FALSE(coordinator->history().record({"a", 1})->isRead());
    EXPECT_FALSE(announcements->selection());
}

TEST_F(AnnouncementsViewTest, APictureIsShownOnlyOnceItsLengthAndDigestAreVerified) {
    // Red is the one picture that fits the feed's digest; the blue and green ones below stand for
    // stale and wrong bytes.
    const auto picture = png(Qt::red);
    const std::string path = "/media/news.png";
    receive({{.id = "a", .extra = mediaMember("image", path, "image/png", picture)}});
    // The cache names a file after the last part of the media path, which is why an older item
    // with the same path can leave a stale file here.
    const auto cached = fixture.storage() / "MediaCache" / "news.png";

    struct Case {
        std::string name;
        std::optional<std::vector<std::uint8_t>> inCache;
        std::vector<std::uint8_t> served;
        AnnouncementMediaPresentation::Kind shown;
        std::size_t downloads;
    };
    // The first case serves no bytes at all, so it can only succeed from the cache. The second
    // must download once and show red instead of the cached blue. The third has no cached file and
    // is served a mismatch, which ends in a failure and not in a picture.
    const std::vector<Case> cases{
        {"verified cache", picture, {}, AnnouncementMediaPresentation::Kind::image, 0},
        // A file an older item of the same path left is not this item's picture.
        {"stale cache", png(Qt::blue), picture, AnnouncementMediaPresentation::Kind::image, 1},
        {"served bytes that do not match", std::nullopt, png(Qt::green), AnnouncementMediaPresentation::Kind::failed, 1},
    };
    for (const Case& media : cases) {
        // A download verified in an earlier case may be stored here and would spare the next case
        // its own, so the whole folder goes first.
        std::filesystem::remove_all(cached.parent_path());
        if (media.inCache) writeFileAtomically(cached, std::span<const std::uint8_t>(*media.inCache), 0600, 0700);
        // The log is emptied too, so that the count below covers this case alone.
        fixture.media->urls.clear();
        fixture.media->answer = {media.served, "image/png", std::string("feed.example")};
        // Building the model selects the item and starts the load; no view is needed for it.
        auto announcements = model(Mode::history());
        // Never the cached file as it is: a placeholder until the load has checked it.
        EXPECT_EQ(announcements->detailPanel()->mediaRole(), "imagePlaceholder") << media.name;
        // Success and failure both leave the placeholder, so this wait ends in each case and the
        // kind is compared afterwards.
        ASSERT_TRUE(spinUntil([&] { return announcements->detailPanel()->media().kind != AnnouncementMediaPresentation::Kind::placeholder; }))
            << media.name;
        EXPECT_EQ(announcements->detailPanel()->media().kind, media.shown) << media.name;
        EXPECT_EQ(fixture.media->urls.size(), media.downloads) << media.name;
        if (media.shown == AnnouncementMediaPresentation::Kind::image) {
            // Looks at the pixels as well, because the kind alone would not tell a stale picture
            // from the right one.
            EXPECT_EQ(announcements->detailPanel()->image().pixelColor(0, 0), QColor(Qt::red)) << media.name;
        }
    }
}

TEST_F(AnnouncementsViewTest, AVideoLoadsOnlyWhenPlayedAndStartsMuted) {
    // These bytes need not be playable. The test is about the check of length and digest and about
    // the controls, not about decoding.
    const std::vector<std::uint8_t> clip{'n', 'o', 't', ' ', 'a', ' ', 'c', 'o', 'd', 'e', 'c'};
    receive({{.id = "v", .extra = mediaMember("video", "/media/clip.mp4", "video/mp4", clip)}});
    fixture.media->answer = {clip, "video/mp4", std::string("feed.example")};
    auto announcements = model(Mode::history());
    const auto view = show(*announcements);
    ASSERT_NE(view->root(), nullptr);
    QQuickItem* panel = view->item(QStringLiteral("announcements-detail-panel"));
    EXPECT_EQ(announcements->detailPanel()->mediaRole(), "videoPlaceholder");
    // Selecting the item has made no request: unlike a picture, a video waits for the press.
    EXPECT_TRUE(fixture.media->urls.empty());

    QQuickItem* play = withText(panel, QStringLiteral("Play video"));
    ASSERT_NE(play, nullptr);
    // The first press only downloads and checks the file; the role turns from "videoPlaceholder"
    // to "video" once it is there.
    QTest::mouseClick(view->window(), Qt::LeftButton, {}, play->mapToScene(play->boundingRect().center()).toPoint());
    ASSERT_TRUE(spinUntil([&] { return announcements->detailPanel()->mediaRole() == "video"; }));
    settle();
    EXPECT_EQ(fixture.media->urls.size(), 1u);
    // The player gets the local file in the cache, not the address of the feed.
    EXPECT_EQ(announcements->detailPanel()->video(),
              QUrl::fromLocalFile(QString::fromStdString((fixture.storage() / "MediaCache" / "clip.mp4").string())));

    // Nothing plays before the user asks; then muted, with our own controls.
    QQuickItem* start = withText(panel, QStringLiteral("Play video, starts muted"));
    ASSERT_NE(start, nullptr);
    // The second press starts playback and replaces the start button with the sound control.
    QTest::mouseClick(view->window(), Qt::LeftButton, {}, start->mapToScene(start->boundingRect().center()).toPoint());
    settle();
    EXPECT_EQ(withText(panel, QStringLiteral("Play video, starts muted")), nullptr);
    // The control is named after what a press does: "Unmute" means the video is silent now, and
    // "Mute" afterwards means the sound is on.
    QQuickItem* unmute = withText(panel, QStringLiteral("Unmute"));
    ASSERT_NE(unmute, nullptr);
    QTest::mouseClick(view->window(), Qt::LeftButton, {}, unmute->mapToScene(unmute->boundingRect().center()).toPoint());
    settle();
    EXPECT_NE(withText(panel, QStringLiteral("Mute")), nullptr);

    // Another item's video waits for its own press.
    const AnnouncementPanelModel& detail = *announcements->detailPanel();
    // The item and its state are passed back unchanged, so the new video URL alone must bring the
    // controls back to the start.
    announcements->detailPanel()->show(detail.item(), detail.state(),
                                       AnnouncementMediaPresentation::ofVideo(QUrl::fromLocalFile(QStringLiteral("/tmp/other.mp4"))), {});
    settle();
    ASSERT_NE(withText(panel, QStringLiteral("Play video, starts muted")), nullptr);
    // Looked up again, since the earlier pointer belongs to the controls of the previous video and
    // may no longer be valid.
    start = withText(panel, QStringLiteral("Play video, starts muted"));
    QTest::mouseClick(view->window(), Qt::LeftButton, {}, start->mapToScene(start->boundingRect().center()).toPoint());
    settle();
    ASSERT_NE(withText(panel, QStringLiteral("Unmute")), nullptr);

    // Leaving the panel stops the video; coming back offers play again.
    panel->setVisible(false);
    settle();
    panel->setVisible(true);
    settle();
    EXPECT_NE(withText(panel, QStringLiteral("Play video, starts muted")), nullptr);
}

// A file in `folder` that no one may remove while it lives: marked immutable, where the file system and
// the process's rights allow it.
class UnremovableFile {
public:
    explicit UnremovableFile(const std::filesystem::path& folder) : file_(folder / "stuck.png") {
        std::filesystem::create_directories(folder);
        // The content must be written before the mark is set: an immutable file can no longer be
        // changed.
        writeFileAtomically(file_, std::string_view("stuck"), 0600);
        const int fd = ::open(file_.c_str(), O_RDONLY);
        int flags = 0;
        // The chain stops at the first step that fails and leaves marked_ false. The present flags
        // are read first and extended, so the others are kept, and the comma operator adds the new
        // flag before the second call passes them on. Opening read-only is enough for both calls.
        marked_ = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        if (fd >= 0) ::close(fd);
    }
    // Takes the mark off again, as otherwise the test's storage folder could not be removed
    // afterwards. The file itself is left in place.
    ~UnremovableFile() {
        const int fd = ::open(file_.c_str(), O_RDONLY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            // Clears this one flag in freshly read flags. Where the mark was never set, this
            // changes nothing.
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0) ::close(fd);
    }
    // False where the mark could not be set. The caller must ask before it expects a removal to
    // fail.
    bool marked() const { return marked_; }

private:
    std::filesystem::path file_;
    bool marked_ = false;
};

TEST_F(AnnouncementsViewTest, TheSettingsCardGivesAnUnreachedCheckItsTimeInsideTheCard) {
    PLOVENAnnouncementSettingsSectionModel section(*coordinator);
    const auto shown = showCard(section, QSize(600, 360));
    viewtest::ShownView& view = *shown;
    ASSERT_NE(view.root(), nullptr);
    fixture.transport->enqueue(AnnouncementTransportError::network("offline"));
    view.click(QStringLiteral("announcements-check-now"));
    // An unreached service is an outcome as well, so this wait ends although the check failed.
    ASSERT_TRUE(spinUntil([&] { return section.hasOutcome(); }));
    view.settle();
    const QString lastCheck = view.item(QStringLiteral("announcements-last-check"))->property("text").toString();
    EXPECT_TRUE(lastCheck.startsWith("Last check: ")) << lastCheck.toStdString();
    EXPECT_TRUE(lastCheck.endsWith(" (the service was not reached)")) << lastCheck.toStdString();
    // The longer row wraps in the card instead of widening it past the window.
    EXPECT_EQ(viewtest::unfittedTexts(qobject_cast<QQuickItem*>(view.root())), std::vector<std::string>{});
    QQuickItem* label = view.item(QStringLiteral("announcements-last-check"));
    // The window is 600 wide; the extra half allows for rounding.
    EXPECT_LE(label->mapRectToScene(label->boundingRect()).right(), 600.5);
}

TEST_F(AnnouncementsViewTest, TheSettingsCardChecksClearsAndSaysWhatHappened) {
    PLOVENAnnouncementSettingsSectionModel section(*coordinator);
    const auto shown = showCard(section, QSize(760, 320));
    viewtest::ShownView& view = *shown;
    ASSERT_NE(view.root(), nullptr);
    EXPECT_EQ(view.item(QStringLiteral("announcements-last-check"))->property("text").toString(), "Last check: Never");
    EXPECT_FALSE(view.item(QStringLiteral("announcements-outcome"))->isVisible());

    view.click(QStringLiteral("announcements-automatic-checks"));
    EXPECT_FALSE(coordinator->automaticChecksEnabled());
    // The choice must reach the stored defaults under its key, not just the running coordinator.
    EXPECT_EQ(fixture.defaults()->boolean(PLOVENAnnouncementCoordinator::automaticChecksKey), false);

    // Check Now still checks with automatic checks off; it is disabled meanwhile.
    fixture.transport->hold();
    fixture.transport->enqueue(CoordinatorFixture::answer(fixture.feed(3, {{.id = "a"}, {.id = "b"}})));
    view.click(QStringLiteral("announcements-check-now"));
    ASSERT_TRUE(spinUntil([&] { return coordinator->isChecking(); }));
    view.settle();
    EXPECT_FALSE(view.item(QStringLiteral("announcements-check-now"))->isEnabled());
    EXPECT_TRUE(view.item(QStringLiteral("announcements-check-progress"))->isVisible());
    fixture.transport->release();
    ASSERT_TRUE(spinUntil([&] { return section.hasOutcome(); }));
    view.settle();
    EXPECT_EQ(view.item(QStringLiteral("announcements-outcome"))->property("text").toString(), "2 new announcements received.");
    EXPECT_TRUE(view.item(QStringLiteral("announcements-check-now"))->isEnabled());
    EXPECT_NE(view.item(QStringLiteral("announcements-last-check"))->property("text").toString(), "Last check: Never");

    // Too soon after the last one.
    view.click(QStringLiteral("announcements-check-now"));
    // hasOutcome() is already true from the first check and would end the wait at once, so the
    // wait is for the text to change.
    ASSERT_TRUE(spinUntil([&] { return section.outcomeText() != "2 new announcements received."; }));
    EXPECT_EQ(section.outcomeText(), "PLOVEN checked a moment ago. Check again in half a minute.");

    // Taken before the first clearing and compared after the last one, so it covers both the
    // complete and the incomplete removal.
    const std::string history = coordinator->history().toJSON(JSONForm::plain).dump();
    view.click(QStringLiteral("announcements-clear-media-cache"));
    EXPECT_EQ(section.outcomeText(), "Downloaded images and videos were removed. Announcement history is unchanged.");
    {
        // The block bounds the file's life: it stays immutable during the click and is released
        // before the test's storage is cleaned up.
        const UnremovableFile stuck(fixture.storage() / "MediaCache");
        if (stuck.marked()) {
            view.click(QStringLiteral("announcements-clear-media-cache"));
            EXPECT_EQ(section.outcomeText(), "Downloaded images and videos could not all be removed. Announcement history is unchanged.");
        } else {
            // Setting the mark needs a right that ordinary users lack. The test then says so and
            // goes on instead of failing for a reason outside the code.
            std::fprintf(stderr, "No immutable file here (rights or file system): the failed removal is not tried.\n");
        }
    }
    EXPECT_EQ(coordinator->history().toJSON(JSONForm::plain).dump(), history);
    // Clearing the media also leaves the received feed in place.
    EXPECT_TRUE(coordinator->manifest());
}

// Calls the description directly, without a coordinator or a view, so outcomes that are hard to
// provoke in a window are covered too.
TEST(AnnouncementSettingsSectionModel, DescribesEveryOutcome) {
    using Outcome = PLOVENAnnouncementCoordinator::CheckOutcome;
    // The second number of updated() is the count of new items: 1 takes the singular, 2 the
    // plural, and 0 names the feed revision instead. The reason of a skipped check is shown to the
    // user, whereas that of a failed one, such as "HTTP 503", is replaced by a general sentence.
    const std::pair<Outcome, const char*> cases[] = {
        {Outcome::updated(7, 1), "1 new announcement received."},
        {Outcome::updated(7, 2), "2 new announcements received."},
        {Outcome::updated(7, 0), "Feed revision 7 received; nothing new."},
        {Outcome::notModified(), "No new announcements."},
        {Outcome::skipped("legal consent not recorded"), "Not checked: legal consent not recorded."},
        {Outcome::failed("HTTP 503"), "The announcement service could not be reached. PLOVEN will try again later."},
    };
    for (const auto& [outcome, text] : cases) EXPECT_EQ(PLOVENAnnouncementSettingsSectionModel::describe(outcome), text);
}

}  // namespace ploven::announcementsViewTests
