/*
 * Declares a QML type with writable inputs and read-only results that share one change signal. The
 * inputs are stored as given, and the results come from a presentation value rebuilt after each
 * change, apart from the border's colour, which also needs primaryColor, and the constants.
 * Strings are kept as std::string in the presentation and converted to QString on reading.
 */
#pragma once

// The QML face of CompanionPanelButtonPresentation: one round button's kind and state in, its colours,
// symbol, caption and accessibility texts out.

#include "PLOVENFaldimere/CompanionControls/CompanionHoverTrackingView.hpp"
#ifndef Q_MOC_RUN
#include "PLOVENFaldimere/CompanionControls/CompanionPanelButtonPresentation.hpp"
#endif

#include <QColor>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QtQmlIntegration>

namespace ploven {

// The LabelEdge properties spell out the namespace and class because moc records type names as
// they are written. Properties marked CONSTANT have no notify signal, so their getters must return
// the same value for the object's whole life.
class CompanionPanelButtonPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Kind kind READ kind WRITE setKind NOTIFY presentationChanged)
    Q_PROPERTY(bool isActive READ isActive WRITE setIsActive NOTIFY presentationChanged)
    Q_PROPERTY(bool isPaused READ isPaused WRITE setIsPaused NOTIFY presentationChanged)
    // Empty: nothing needs the user's attention.
    Q_PROPERTY(QString attention READ attention WRITE setAttention NOTIFY presentationChanged)
    Q_PROPERTY(ploven::CompanionHoverTrackingView::LabelEdge hoverEdge READ hoverEdge WRITE setHoverEdge NOTIFY presentationChanged)
    Q_PROPERTY(double hoverTopClearance READ hoverTopClearance WRITE setHoverTopClearance NOTIFY presentationChanged)
    // The theme's primary colour, which the border is drawn in.
    Q_PROPERTY(QColor primaryColor READ primaryColor WRITE setPrimaryColor NOTIFY presentationChanged)

    Q_PROPERTY(QColor fillColor READ fillColor NOTIFY presentationChanged)
    Q_PROPERTY(QColor iconColor READ iconColor NOTIFY presentationChanged)
    Q_PROPERTY(QColor borderColor READ borderColor NOTIFY presentationChanged)
    Q_PROPERTY(QColor badgeColor READ badgeColor CONSTANT)
    Q_PROPERTY(QString iconName READ iconName NOTIFY presentationChanged)
    Q_PROPERTY(bool drawsWaveform READ drawsWaveform NOTIFY presentationChanged)
    Q_PROPERTY(double iconSize READ iconSize NOTIFY presentationChanged)
    Q_PROPERTY(bool dimsWhileDisabled READ dimsWhileDisabled NOTIFY presentationChanged)
    Q_PROPERTY(bool showsAttentionBadge READ showsAttentionBadge NOTIFY presentationChanged)
    Q_PROPERTY(QString caption READ caption NOTIFY presentationChanged)
    Q_PROPERTY(ploven::CompanionHoverTrackingView::LabelEdge captionEdge READ captionEdge NOTIFY presentationChanged)
    Q_PROPERTY(double captionTopClearance READ captionTopClearance NOTIFY presentationChanged)
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel NOTIFY presentationChanged)
    Q_PROPERTY(QString accessibilityValue READ accessibilityValue NOTIFY presentationChanged)
    Q_PROPERTY(QString accessibilityHint READ accessibilityHint NOTIFY presentationChanged)
    // What a screen reader reads after the label: the value, then the hint.
    Q_PROPERTY(QString accessibleDescription READ accessibleDescription NOTIFY presentationChanged)
    Q_PROPERTY(QString identifier READ identifier NOTIFY presentationChanged)
    Q_PROPERTY(double diameter READ diameter CONSTANT)
    Q_PROPERTY(double disabledOpacity READ disabledOpacity CONSTANT)
    // The voice-chat waveform's frame on its button.
    Q_PROPERTY(QSizeF waveformSize READ waveformSize CONSTANT)

public:
    // A new kind needs its own case in refresh; without one, the presentation would keep
    // describing the previous button.
    enum class Kind { VoiceChat, VoiceChatSend, VoiceChatPause, SessionWindow, SettingsWindow, ExitApplication };
    // Registers the names with the meta-object system, so QML can assign the kind by name.
    Q_ENUM(Kind)

    explicit CompanionPanelButtonPresenter(QObject* parent = nullptr);

    Kind kind() const { return kind_; }
    void setKind(Kind kind);
    // Affects the presentation only while the kind is VoiceChat.
    bool isActive() const { return isActive_; }
    void setIsActive(bool isActive);
    // Affects the presentation only while the kind is VoiceChatPause.
    bool isPaused() const { return isPaused_; }
    void setIsPaused(bool isPaused);
    QString attention() const { return attention_; }
    void setAttention(const QString& attention);
    // The requested edge, which only SessionWindow uses. captionEdge is the one the caption takes:
    // for SettingsWindow it is leading whatever is set here.
    CompanionHoverTrackingView::LabelEdge hoverEdge() const { return hoverEdge_; }
    void setHoverEdge(CompanionHoverTrackingView::LabelEdge edge);
    // Used by SessionWindow and SettingsWindow; for the other kinds captionTopClearance stays at
    // the standard value.
    double hoverTopClearance() const { return hoverTopClearance_; }
    void setHoverTopClearance(double clearance);
    QColor primaryColor() const { return primaryColor_; }
    void setPrimaryColor(const QColor& colour);

    // Refers to the member that refresh overwrites, so a caller that wants to compare the state
    // before and after a change must take a copy.
    const CompanionPanelButtonPresentation& presentation() const { return presentation_; }
    QColor fillColor() const;
    QColor iconColor() const;
    QColor borderColor() const;
    // An opaque orange that does not depend on the kind; showsAttentionBadge decides whether there
    // is a badge to colour.
    static QColor badgeColor() { return QColor(255, 149, 0); }
    QString iconName() const { return QString::fromStdString(presentation_.iconName); }
    // An empty icon name is the sign for the waveform. Only the idle voice-chat button has one, so
    // this is true for VoiceChat with isActive false and turns false once the chat is active.
    bool drawsWaveform() const { return presentation_.iconName.empty(); }
    double iconSize() const { return presentation_.iconSize; }
    bool dimsWhileDisabled() const { return presentation_.dimsWhileDisabled; }
    bool showsAttentionBadge() const { return presentation_.showsAttentionBadge; }
    QString caption() const { return QString::fromStdString(presentation_.caption); }
    CompanionHoverTrackingView::LabelEdge captionEdge() const;
    double captionTopClearance() const { return presentation_.captionTopClearance; }
    QString accessibilityLabel() const { return QString::fromStdString(presentation_.accessibilityLabel); }
    // An absent value and an empty one both read as an empty text, which accessibleDescription
    // relies on when it leaves out the separator.
    QString accessibilityValue() const { return QString::fromStdString(presentation_.accessibilityValue.value_or("")); }
    QString accessibilityHint() const { return QString::fromStdString(presentation_.accessibilityHint.value_or("")); }
    QString accessibleDescription() const;
    QString identifier() const { return QString::fromStdString(presentation_.identifier); }
    static double diameter() { return CompanionPanelButtonPresentation::diameter; }
    static double disabledOpacity() { return CompanionPanelButtonPresentation::disabledOpacity; }
    // Wider than high, so it is given apart from iconSize, which holds a single side and is 24 for
    // the waveform button.
    static QSizeF waveformSize() { return {25, 24}; }

signals:
    // Shared by inputs and results, since one input can change many results: setting the kind may
    // alter fill, symbol, caption and texts together. QML then evaluates its bindings to all of
    // them again, including those whose value stayed the same.
    void presentationChanged();

private:
    // Defined in the .cpp file, where the setters that use it are; a call from another source file
    // would find no definition to instantiate.
    template <typename Value>
    void assign(Value& field, const Value& value);
    // Must run after any change to a field that a factory takes as an argument, or the getters
    // would go on describing the old state.
    void refresh();

    // Until QML sets a kind, the presenter describes the exit button.
    Kind kind_ = Kind::ExitApplication;
    bool isActive_ = false;
    bool isPaused_ = false;
    QString attention_;
    // Differs from the presentation's own default edge, which is trailing: a session-window button
    // whose edge is not set gets a leading caption.
    CompanionHoverTrackingView::LabelEdge hoverEdge_ = CompanionHoverTrackingView::LabelEdge::Leading;
    double hoverTopClearance_ = CompanionPanelButtonPresentation::standardTopClearance;
    // Read only by borderColor and not passed to a factory; setting it still goes through assign,
    // so the border's binding is told.
    QColor primaryColor_ = Qt::black;
    // Derived from the fields above and written only by refresh. A change made to it directly
    // would be lost at the next rebuild.
    CompanionPanelButtonPresentation presentation_;
};

}  // namespace ploven
