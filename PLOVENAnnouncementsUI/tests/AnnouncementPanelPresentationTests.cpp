// What the panel draws from its item, state, media and actions: the counter and paging, the badges in
// order, the media rows with their fallbacks, and the link row.
#include "PLOVENAnnouncementsUI/AnnouncementPanelPresentation.hpp"

#include <gtest/gtest.h>

namespace ploven::announcementPanelPresentationTests {

using Media = AnnouncementMediaPresentation;

// The smallest useful item: a title and a date, but no image, link or message. Tests that need
// more change their own copy.
AnnouncementItem item() {
    AnnouncementItem item;
    item.identity = {"note", 1};
    item.publishedAt = Date::parseISO8601("2026-12-14T10:00:00Z").value();
    item.title = "Welcome";
    return item;
}

// The empty lambdas are enough because `make` only asks whether a callback is set.
// `toggleSuppressed` and `openLink` stay unset, as no result checked here depends on them.
AnnouncementPanelActions actions(bool previous, bool next, bool loadVideo) {
    AnnouncementPanelActions actions;
    actions.done = [] {};
    if (previous) actions.previous = [] {};
    if (next) actions.next = [] {};
    if (loadVideo) actions.loadVideo = [] {};
    return actions;
}

TEST(AnnouncementPanelPresentation, TheCounterAndPagingAppearFromTwoItemsEachButtonWithItsCallback) {
    // Both callbacks are given on purpose: with a single item the count alone must switch both
    // buttons off.
    const auto single = AnnouncementPanelPresentation::make(item(), {.position = 1, .total = 1}, Media::none(), actions(true, true, false));
    EXPECT_TRUE(single.counter.isEmpty());
    EXPECT_FALSE(single.showsPaging);
    EXPECT_FALSE(single.previousEnabled || single.nextEnabled);

    // Previous is off here because its callback is missing, not because the position is 1.
    const auto first = AnnouncementPanelPresentation::make(item(), {.position = 1, .total = 3}, Media::none(), actions(false, true, false));
    EXPECT_EQ(first.counter, "1 of 3");
    EXPECT_TRUE(first.showsPaging);
    EXPECT_FALSE(first.previousEnabled);
    EXPECT_TRUE(first.nextEnabled);
}

TEST(AnnouncementPanelPresentation, BadgesFollowTheDateInOrder) {
    AnnouncementItem important = item();
    important.priority = AnnouncementPriority::high;
    const auto all = AnnouncementPanelPresentation::make(important, {.isRead = true, .isExpired = true}, Media::none(), {});
    // Comparing whole vectors checks the order and the accent as well as the texts; only
    // "Important" is accented.
    const std::vector<AnnouncementBadge> expected{{"Expired", false}, {"Important", true}, {"Read", false}};
    EXPECT_EQ(all.badges, expected);
    // The default state sets no flags, so any badge here could come only from the priority.
    for (const auto priority : {AnnouncementPriority::low, AnnouncementPriority::normal}) {
        AnnouncementItem plain = item();
        plain.priority = priority;
        EXPECT_TRUE(AnnouncementPanelPresentation::make(plain, {}, Media::none(), {}).badges.empty());
    }
}

TEST(AnnouncementPanelPresentation, MediaRowsAndTheirFallbackTexts) {
    struct Case {
        const char* name;
        Media media;
        bool loadVideo;
        const char* role;
        const char* text;
        const char* accessibleName;
        bool playEnabled;
    };
    // The pixels are left unset, as `make` looks at the media's kind and never at the picture
    // itself.
    QImage picture(2, 2, QImage::Format_RGB32);
    // Most rows offer a loader, so a false `playEnabled` there comes from the media itself; "video
    // without a loader" takes the callback away from a video that could otherwise play. "Video
    // loading" uses progress 0.0 to show that a download at its very start already counts as one.
    // The "audio" row shows that an unknown kind is treated as a picture, keeping its alt text
    // even with progress set.
    const Case cases[] = {
        {"no media", Media::none(), true, "none", "", "", false},
        {"picture without alt text", Media::ofImage(picture), true, "image", "", "Announcement image", false},
        {"video ready", Media::ofVideo(QUrl::fromLocalFile("/tmp/v.mp4")), true, "video", "", "Announcement video", false},
        {"video to play", Media::placeholder("video", std::nullopt, std::nullopt), true, "videoPlaceholder", "Play video", "Play video", true},
        {"video with its alt text", Media::placeholder("video", QString("Tour"), std::nullopt), true, "videoPlaceholder", "Tour", "Play video", true},
        {"video loading", Media::placeholder("video", QString("Tour"), 0.0), true, "videoPlaceholder", "Loading video\u2026", "Loading video", false},
        {"video without a loader", Media::placeholder("video", std::nullopt, std::nullopt), false, "videoPlaceholder", "Play video", "Play video", false},
        {"picture to come", Media::placeholder("image", std::nullopt, std::nullopt), true, "imagePlaceholder", "Image", "Image", false},
        {"another kind is a picture", Media::placeholder("audio", QString("Chart"), 0.5), true, "imagePlaceholder", "Chart", "Chart", false},
        {"failure", Media::failed(), true, "failed", "Media unavailable", "Media unavailable", false},
    };
    for (const Case& media : cases) {
        // `item()` has no image, which is why the ready picture gets the general name
        // "Announcement image".
        const auto panel = AnnouncementPanelPresentation::make(item(), {}, media.media, actions(false, false, media.loadVideo));
        EXPECT_EQ(panel.mediaRole, media.role) << media.name;
        EXPECT_EQ(panel.mediaText, media.text) << media.name;
        EXPECT_EQ(panel.mediaAccessibleName, media.accessibleName) << media.name;
        EXPECT_EQ(panel.playEnabled, media.playEnabled) << media.name;
    }
    // The same picture now takes its name from the item's image, since the media value carries no
    // alt text of its own.
    AnnouncementItem described = item();
    described.image = AnnouncementMedia{.path = "/media/a.png", .mimeType = "image/png", .byteLength = 1, .sha256 = {}, .altText = "A chart"};
    EXPECT_EQ(AnnouncementPanelPresentation::make(described, {}, Media::ofImage(picture), {}).mediaAccessibleName, "A chart");
}

TEST(AnnouncementPanelPresentation, TheLinkRowNamesItsHost) {
    AnnouncementItem linked = item();
    linked.link = AnnouncementLink{"Read more", "https://news.example/2026/welcome"};
    const auto panel = AnnouncementPanelPresentation::make(linked, {}, Media::none(), {});
    EXPECT_EQ(panel.linkLabel, "Read more");
    // Only the host is shown, after a dash and without scheme or path; `linkURL` below keeps the
    // full address.
    EXPECT_EQ(panel.linkHost, "\u2014 news.example");
    EXPECT_EQ(panel.linkAccessibleName, "Read more, opens news.example in your browser");
    EXPECT_EQ(panel.linkURL, QUrl("https://news.example/2026/welcome"));
    // Without a link the label is absent rather than an empty text.
    EXPECT_FALSE(AnnouncementPanelPresentation::make(item(), {}, Media::none(), {}).linkLabel);
}

TEST(AnnouncementMediaPresentation, EqualityByKindAndItsPayload) {
    // Two separate images with equal red pixels. Both are filled before any media value is made,
    // because painting a QImage changes its cache key.
    QImage one(2, 2, QImage::Format_RGB32), other(2, 2, QImage::Format_RGB32);
    one.fill(Qt::red);
    other.fill(Qt::red);
    // Passing `one` twice makes two copies that share the same data and key, so they compare
    // equal.
    EXPECT_EQ(Media::ofImage(one), Media::ofImage(one));
    EXPECT_NE(Media::ofImage(one), Media::ofImage(other));  // another image object
    EXPECT_EQ(Media::placeholder("video", QString("a"), 0.0), Media::placeholder("video", QString("a"), 0.0));
    // A download at 0.0 and no download must differ, because the panel shows "Loading video…" for
    // one and the alt text for the other.
    EXPECT_NE(Media::placeholder("video", QString("a"), 0.0), Media::placeholder("video", QString("a"), std::nullopt));
    EXPECT_EQ(Media::failed(), Media::failed());
    // Neither kind has a payload to compare, so the difference must come from the kind itself.
    EXPECT_NE(Media::failed(), Media::none());
}

}  // namespace ploven::announcementPanelPresentationTests
