/*
 * Turns an announcement, its history state, its media stage and the owner's callbacks into the
 * finished texts and switches that the panel draws. `make` fills a fresh value from its arguments
 * and only tests whether callbacks are set, without calling them, so a changed input shows up only
 * in a panel made anew. Equality of media values looks at the payload of the current kind alone.
 */
#include "PLOVENAnnouncementsUI/AnnouncementPanelPresentation.hpp"

#include "PLOVENAnnouncementsUI/AnnouncementDates.hpp"

namespace ploven {

bool operator==(const AnnouncementMediaPresentation& a, const AnnouncementMediaPresentation& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case AnnouncementMediaPresentation::Kind::placeholder:
        return a.placeholderKind == b.placeholderKind && a.altText == b.altText && a.progress == b.progress;
    // `cacheKey` identifies the image data without reading pixels: copies of one QImage share it,
    // while two images painted alike but separately differ.
    case AnnouncementMediaPresentation::Kind::image: return a.image.cacheKey() == b.image.cacheKey();
    case AnnouncementMediaPresentation::Kind::video: return a.video == b.video;
    case AnnouncementMediaPresentation::Kind::none:
    case AnnouncementMediaPresentation::Kind::failed: return true;
    }
    return false;
}

namespace {

// Keeps absent apart from empty: an empty string stays a present, empty QString, so the `value_or`
// fallbacks in `make` replace absent texts only.
std::optional<QString> text(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return QString::fromStdString(*value);
}

}  // namespace

AnnouncementPanelPresentation AnnouncementPanelPresentation::make(const AnnouncementItem& item, const AnnouncementPresentationState& state,
                                                                  const AnnouncementMediaPresentation& media,
                                                                  const AnnouncementPanelActions& actions) {
    AnnouncementPanelPresentation panel;
    panel.showsPaging = state.total >= 2;
    if (panel.showsPaging) panel.counter = QStringLiteral("%1 of %2").arg(state.position).arg(state.total);
    // The position is not consulted: on the first item the button goes grey only if the owner
    // leaves `previous` unset.
    panel.previousEnabled = panel.showsPaging && bool(actions.previous);
    panel.nextEnabled = panel.showsPaging && bool(actions.next);
    panel.title = text(item.title);
    panel.date = announcementLongDate(item.publishedAt);
    // The order of these three steps is the order of the badges in the list.
    if (state.isExpired) panel.badges.push_back({QStringLiteral("Expired"), false});
    if (item.priority == AnnouncementPriority::high) panel.badges.push_back({QStringLiteral("Important"), true});
    if (state.isRead) panel.badges.push_back({QStringLiteral("Read"), false});
    panel.message = text(item.message);
    if (item.link) {
        panel.linkLabel = QString::fromStdString(item.link->label);
        const QString host = QString::fromStdString(item.link->destinationHost());
        panel.linkHost = QStringLiteral("\u2014 ") + host;
        panel.linkAccessibleName = *panel.linkLabel + QStringLiteral(", opens ") + host + QStringLiteral(" in your browser");
        panel.linkURL = QUrl(QString::fromStdString(item.link->url));
    }
    panel.isSuppressed = state.isSuppressed;

    switch (media.kind) {
    case AnnouncementMediaPresentation::Kind::none: panel.mediaRole = QStringLiteral("none"); break;
    case AnnouncementMediaPresentation::Kind::image: {
        panel.mediaRole = QStringLiteral("image");
        // The alt text comes from the item, because `ofImage` leaves `media.altText` empty.
        const auto alt = item.image ? text(item.image->altText) : std::nullopt;
        panel.mediaAccessibleName = alt.value_or(QStringLiteral("Announcement image"));
        break;
    }
    case AnnouncementMediaPresentation::Kind::video:
        panel.mediaRole = QStringLiteral("video");
        panel.mediaAccessibleName = QStringLiteral("Announcement video");
        break;
    case AnnouncementMediaPresentation::Kind::placeholder:
        panel.progress = media.progress;
        if (media.placeholderKind == QStringLiteral("video")) {
            panel.mediaRole = QStringLiteral("videoPlaceholder");
            // Presence of progress is what counts, not its value: 0.0 already means loading, and
            // then the loading text displaces the alt text.
            panel.mediaText = media.progress ? QStringLiteral("Loading video\u2026") : media.altText.value_or(QStringLiteral("Play video"));
            panel.mediaAccessibleName = media.progress ? QStringLiteral("Loading video") : QStringLiteral("Play video");
            // No second start while a download runs, and none without a loader.
            panel.playEnabled = !media.progress && bool(actions.loadVideo);
        } else {
            // Every kind other than "video" lands here, and `playEnabled` keeps its default of
            // false.
            panel.mediaRole = QStringLiteral("imagePlaceholder");
            panel.mediaText = media.altText.value_or(QStringLiteral("Image"));
            panel.mediaAccessibleName = panel.mediaText;
        }
        break;
    case AnnouncementMediaPresentation::Kind::failed:
        panel.mediaRole = QStringLiteral("failed");
        panel.mediaText = QStringLiteral("Media unavailable");
        panel.mediaAccessibleName = panel.mediaText;
        break;
    }
    return panel;
}

}  // namespace ploven
