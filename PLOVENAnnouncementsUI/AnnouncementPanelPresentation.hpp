#pragma once

// What the announcement panel is given by its owner (the item, its history flags and place in the
// queue, how far its media has got, and the callbacks of every user decision), and the texts and
// switches the panel draws from them.

#include "PLOVENAnnouncements/AnnouncementManifest.hpp"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace ploven {

struct AnnouncementPresentationState {
    bool isRead = false;
    bool isSuppressed = false;
    bool isExpired = false;
    // 1-based place among the items the owner pages through, and their number.
    int position = 1;
    int total = 1;

    friend bool operator==(const AnnouncementPresentationState&, const AnnouncementPresentationState&) = default;
};

struct AnnouncementMediaPresentation {
    enum class Kind { placeholder, image, video, none, failed };
    Kind kind = Kind::none;
    // placeholder: "video" for a video, anything else an image.
    QString placeholderKind;
    std::optional<QString> altText;
    // placeholder: the completed fraction of a download under way.
    std::optional<double> progress;
    QImage image;
    // video: the local file.
    QUrl video;

    static AnnouncementMediaPresentation placeholder(QString kind, std::optional<QString> altText, std::optional<double> progress) {
        return {Kind::placeholder, std::move(kind), std::move(altText), progress, {}, {}};
    }
    static AnnouncementMediaPresentation ofImage(QImage image) { return {Kind::image, {}, {}, {}, std::move(image), {}}; }
    static AnnouncementMediaPresentation ofVideo(QUrl file) { return {Kind::video, {}, {}, {}, {}, std::move(file)}; }
    static AnnouncementMediaPresentation none() { return {}; }
    static AnnouncementMediaPresentation failed() { return {Kind::failed, {}, {}, {}, {}, {}}; }

    bool isReady() const { return kind == Kind::image || kind == Kind::video; }

    // Placeholders by kind, text and progress; images by the image object; videos by the file.
    friend bool operator==(const AnnouncementMediaPresentation& a, const AnnouncementMediaPresentation& b);
};

// Absent callbacks disable their buttons.
struct AnnouncementPanelActions {
    std::function<void(bool)> toggleSuppressed;
    std::function<void(const QUrl&)> openLink;
    std::function<void()> previous;
    std::function<void()> next;
    std::function<void()> done;
    std::function<void()> loadVideo;
};

struct AnnouncementBadge {
    QString text;
    // Drawn in the accent colour; otherwise in the secondary colour.
    bool accented = false;

    friend bool operator==(const AnnouncementBadge&, const AnnouncementBadge&) = default;
};

// The panel's rows as drawn.
struct AnnouncementPanelPresentation {
    // "1 of 3"; empty with fewer than two items, and then no paging buttons.
    QString counter;
    bool showsPaging = false;
    bool previousEnabled = false;
    bool nextEnabled = false;
    std::optional<QString> title;
    QString date;
    std::vector<AnnouncementBadge> badges;
    std::optional<QString> message;
    // The link row: its label, "— host", and what assistive technology reads.
    std::optional<QString> linkLabel;
    QString linkHost;
    QString linkAccessibleName;
    QUrl linkURL;
    // "none", "image", "video", "videoPlaceholder", "imagePlaceholder" or "failed".
    QString mediaRole;
    // The media's caption (placeholders) or accessible name, with the fallbacks filled in.
    QString mediaText;
    QString mediaAccessibleName;
    // A download under way, 0 to 1; none otherwise.
    std::optional<double> progress;
    bool playEnabled = false;
    bool isSuppressed = false;

    static AnnouncementPanelPresentation make(const AnnouncementItem& item, const AnnouncementPresentationState& state,
                                              const AnnouncementMediaPresentation& media, const AnnouncementPanelActions& actions);
};

}  // namespace ploven
