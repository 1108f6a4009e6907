#pragma once

// The "News & Announcements" window's state: the pending list it pages through or the history with
// its filter and selection, and the media shown for each announcement. Everything lasting (shown, read
// and hidden marks, checks) goes through the coordinator; media comes only from its loader, and a
// picture or video is shown only once `load` has verified its length and digest. A new model is made
// for every presentation of the window.

#ifndef Q_MOC_RUN
#include "PLOVENAnnouncementsUI/AnnouncementHistoryListModel.hpp"
#include "PLOVENAnnouncementsUI/AnnouncementPanelModel.hpp"
#include "PLOVENFaldimere/Announcements/PLOVENAnnouncementCoordinator.hpp"
#include "PLOVENFaldimere/Theme/PLOVENTheme.hpp"
#endif

#include <QObject>
#include <QPointer>
#include <QtQmlIntegration>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

class PLOVENAppearanceCoordinator;

class PLOVENAnnouncementsViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application presents the announcements window in a mode.")
    Q_PROPERTY(bool showsPending READ showsPending CONSTANT)
    Q_PROPERTY(ploven::AnnouncementPanelModel* pendingPanel READ pendingPanel CONSTANT)
    Q_PROPERTY(ploven::AnnouncementPanelModel* detailPanel READ detailPanel CONSTANT)
    Q_PROPERTY(ploven::AnnouncementHistoryListModel* historyList READ historyList CONSTANT)
    Q_PROPERTY(bool hasDetail READ hasDetail NOTIFY changed)
    Q_PROPERTY(bool showsShowAgain READ showsShowAgain NOTIFY changed)
    Q_PROPERTY(bool hasRows READ hasRows NOTIFY changed)
    Q_PROPERTY(QString emptyIcon READ emptyIcon NOTIFY changed)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY changed)
    Q_PROPERTY(bool showsEmptyCheckNow READ showsEmptyCheckNow NOTIFY changed)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY changed)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
    // "arrow.triangle.2.circlepath", "wifi.exclamationmark" or "checkmark.circle", and its bundled icon.
    Q_PROPERTY(QString statusSymbol READ statusSymbol NOTIFY changed)
    Q_PROPERTY(QString statusIcon READ statusIcon NOTIFY changed)

public:
    struct Mode {
        // None: the history.
        std::optional<std::vector<AnnouncementItem>> pending;

        static Mode history() { return {}; }
        static Mode pendingItems(std::vector<AnnouncementItem> items) { return {std::move(items)}; }
        friend bool operator==(const Mode&, const Mode&) = default;
    };

    struct Callbacks {
        std::function<void()> close;
        std::function<void(const QUrl&)> openURL;
    };

    PLOVENAnnouncementsViewModel(PLOVENAnnouncementCoordinator& coordinator, PLOVENAppearanceCoordinator* appearance, Mode mode,
                                 Callbacks callbacks, QObject* parent = nullptr);
    ~PLOVENAnnouncementsViewModel() override;

    bool showsPending() const { return mode_.pending && !mode_.pending->empty(); }
    AnnouncementPanelModel* pendingPanel() const { return pendingPanel_; }
    AnnouncementPanelModel* detailPanel() const { return detailPanel_; }
    AnnouncementHistoryListModel* historyList() const { return historyList_; }
    bool hasDetail() const { return detailKey_.has_value(); }
    bool showsShowAgain() const;
    bool hasRows() const { return !rows_.empty(); }
    QString emptyIcon() const;
    QString emptyTitle() const;
    QString emptyMessage() const;
    bool showsEmptyCheckNow() const { return rows_.empty() && !coordinator_->isChecking(); }
    bool isChecking() const { return coordinator_->isChecking(); }
    QString statusMessage() const { return QString::fromStdString(coordinator_->statusMessage()); }
    QString statusSymbol() const;
    QString statusIcon() const;

    // The pending position before clamping, the history's filter and selection, the media entries.
    int index() const { return index_; }
    const std::optional<std::string>& selection() const { return selection_; }
    const std::map<std::string, AnnouncementMediaPresentation>& media() const { return media_; }

    // The window closed or shows a newer view: this one no longer follows the coordinator, so it marks
    // nothing read or shown that no one sees.
    void retire();

    // The palette of the theme at the user's font size.
    Q_INVOKABLE ploven::AnnouncementPalette palette(const ploven::PLOVENTheme& theme) const;
    // Both Check Now buttons; the outcome shows through the status.
    Q_INVOKABLE void checkNow();
    // "Show This Announcement Again": clears the shown row's hidden mark.
    Q_INVOKABLE void showAgain();

signals:
    void changed();

private:
    AnnouncementPresentationState presentationState(const AnnouncementItem& item, int position, int total) const;
    AnnouncementMediaPresentation mediaFor(const AnnouncementItem& item) const;
    void loadMedia(const AnnouncementMedia& media, const AnnouncementItem& item);
    // An item came on screen: pending items are marked shown, history items read; a picture loads.
    void entered(const AnnouncementItem& item, bool pending);
    void refresh();
    void refreshPending();
    void refreshHistory();
    void page(int position);
    const AnnouncementHistoryRow* selectedRow() const;
    AnnouncementPanelActions actions(const AnnouncementItem& item, bool pending, int position, int total);

    QPointer<PLOVENAnnouncementCoordinator> coordinator_;
    QPointer<PLOVENAppearanceCoordinator> appearance_;
    Mode mode_;
    Callbacks callbacks_;
    int index_ = 0;
    AnnouncementHistoryFilter filter_ = AnnouncementHistoryFilter::all;
    std::optional<std::string> selection_;
    std::map<std::string, AnnouncementMediaPresentation> media_;
    std::vector<AnnouncementHistoryRow> rows_;
    // The keys of the rows in order, to tell when they change.
    std::vector<std::string> rowKeys_;
    // The item each panel shows, once its arrival has been acted on.
    std::optional<std::string> pendingKey_;
    std::optional<std::string> detailKey_;
    AnnouncementPanelModel* pendingPanel_;
    AnnouncementPanelModel* detailPanel_;
    AnnouncementHistoryListModel* historyList_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ploven
