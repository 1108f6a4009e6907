#pragma once

// Behind a companion control: follows the pointer (its `hovered` comes from a HoverHandler), runs the
// caption's delay and reports whether the caption shows (CompanionHoverTracking holds the rules). The
// caption hides when the control is hidden, moves to another window, or its window is hidden or
// minimised. It never takes clicks: it only watches.

// moc cannot read <chrono>.
#ifndef Q_MOC_RUN
#include "PLOVENFaldimere/CompanionControls/CompanionHoverTracking.hpp"
#endif

#include <QColor>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>
#include <QWindow>
#include <QtQmlIntegration>

namespace ploven {

class CompanionHoverTrackingView : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool hovered READ hovered WRITE setHovered NOTIFY hoveredChanged)
    Q_PROPERTY(LabelEdge edge READ edge WRITE setEdge NOTIFY edgeChanged)
    // Points between the control's top edge and the caption's bottom edge.
    Q_PROPERTY(double topClearance READ topClearance WRITE setTopClearance NOTIFY topClearanceChanged)
    Q_PROPERTY(bool isLabelVisible READ isLabelVisible NOTIFY isLabelVisibleChanged)
    Q_PROPERTY(QColor captionFill READ captionFill CONSTANT)
    Q_PROPERTY(QColor captionInk READ captionInk CONSTANT)

public:
    enum class LabelEdge { Leading, Trailing };
    Q_ENUM(LabelEdge)

    explicit CompanionHoverTrackingView(QQuickItem* parent = nullptr);

    QString text() const { return QString::fromStdString(tracking_.text()); }
    void setText(const QString& text);
    bool hovered() const { return hovered_; }
    void setHovered(bool hovered);
    LabelEdge edge() const { return edge_; }
    void setEdge(LabelEdge edge);
    double topClearance() const { return topClearance_; }
    void setTopClearance(double clearance);
    bool isLabelVisible() const { return tracking_.isLabelVisible(); }
    // The dark plate and white text of every caption.
    static QColor captionFill() { return QColor::fromRgbF(0, 0, 0, 0.9); }
    static QColor captionInk() { return Qt::white; }

    static CompanionHoverLabelEdge labelEdge(LabelEdge edge);
    static LabelEdge labelEdge(CompanionHoverLabelEdge edge);

    // Ends a hover in progress and hides a visible caption.
    Q_INVOKABLE void cancelHover();

signals:
    void textChanged();
    void hoveredChanged();
    void edgeChanged();
    void topClearanceChanged();
    void isLabelVisibleChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    bool windowMayShowLabel() const;
    void watchWindow(QQuickWindow* window);
    void report(bool changed);

    CompanionHoverTracking tracking_;
    bool hovered_ = false;
    LabelEdge edge_ = LabelEdge::Trailing;
    double topClearance_ = 8;
    // The delay of the hover in progress and the token it carries.
    QTimer pending_;
    std::optional<UUID> pendingToken_;
    QPointer<QQuickWindow> window_;
    QMetaObject::Connection windowVisibility_;
};

}  // namespace ploven
