#pragma once

// The transcript of one session: its turns in order, with what each message card shows. Follows the
// session's writes turn by turn: a streamed batch changes the reply's row (its text roles), a new
// request appends two rows, a request state change updates the rows whose retry possibility changed;
// the list is never rebuilt while the session stays the same, so a streaming reply re-renders its own
// card only. Dates are shown in the desktop's locale and time zone.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENCore/SessionData/PLOVENTurn.hpp"
#include "PLOVENFaldimere/Foundation/RowReconciliation.hpp"
#include "PLOVENFaldimere/SessionView/SessionMessageActions.hpp"
#endif

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace ploven {

class WorkspaceModel;

class TurnListModel final : public RowReconciliation<QAbstractListModel> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application for each session view.")
    // The session shown (upper-case UUID text); empty for none, and then no rows.
    Q_PROPERTY(QString sessionID READ sessionID WRITE setSessionID NOTIFY sessionIDChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum class Speaker { User, Assistant };
    Q_ENUM(Speaker)
    enum class TurnState { Completed, Streaming, Cancelled, Failed };
    Q_ENUM(TurnState)

    enum Role {
        // Text: the turn's identifier (upper-case UUID text).
        TurnIDRole = Qt::UserRole + 1,
        // Text: the request the turn belongs to, shared by a prompt and its reply.
        RequestIDRole,
        // Speaker.
        SpeakerRole,
        // Text: the prompt as sent, or the reply as stored.
        TextRole,
        // Text: the answer as shown and read aloud (reasoning split off); also Qt::DisplayRole.
        FinalAnswerTextRole,
        // Text: the reasoning as shown; empty without separation.
        ReasoningTextRole,
        // TurnState.
        StateRole,
        // Text: the curated model of the request.
        ModelIDRole,
        // Date and time (UTC).
        CreatedAtRole,
        // Date and time (UTC); invalid while a reply streams.
        CompletedAtRole,
        // Text: the failure's sentence; empty when none.
        ErrorMessageRole,
        // A cancelled or failed reply that can run again now.
        CanRetryRole,
        // A reply the application gave itself (a question about the model), not the model.
        IsLocalAnswerRole,
        // ---- The message card ----
        // Text: "You" or "PLOVEN".
        RoleLabelRole,
        // Text: the curated name of the exact model revision, else the model id.
        ModelDisplayNameRole,
        // Text: "Exact model: " id " @ " revision.
        ModelHelpRole,
        // Text: the verb and time, then " · Duration " and the duration when finished.
        TimingTextRole,
        // Text: the verb and the time in ISO 8601 (UTC).
        TimingHelpRole,
        // Text: the message as shown; a placeholder while a reply streams without answer text.
        DisplayTextRole,
        // Rich text of the display text in two parts: a reply's answer as safe Markdown, its settled
        // head (which a streamed batch leaves alone) and the rest; anything else as plain text, all
        // of it in the second part.
        MessageSettledHtmlRole,
        MessageOpenHtmlRole,
        // Whether the reasoning disclosure starts expanded.
        ReasoningInitiallyExpandedRole,
        // Text: why reasoning and answer could not be told apart; empty when they could.
        ReasoningSeparationNoticeRole,
        // Text: that the Fallback answered, why the model first asked did not, and what lets it; empty otherwise.
        FallbackNoticeRole,
        // Text: that the reply stopped at the output cap the memory budget set, and how to raise it; empty otherwise.
        MemoryCapNoticeRole,
        // List of texts: the files a prompt sent (prompts only).
        AttachmentNamesRole,
        // Text: "Stopped", or a failed reply's error; empty otherwise.
        OutcomeStatusRole,
        // The outcome is a failure.
        OutcomeIsFailureRole,
        // A cancelled or failed reply: the retry control is shown (enabled by CanRetryRole).
        ShowsRetryRole,
        // Text: the retry control's help.
        RetryHelpRole,
        // Retry waits for the model that wrote the reply: the help names it, shown under the button.
        RetryNeedsModelRole,
        // Text: "Use <model>", the one step that enables Retry; empty when there is none.
        UseRetryModelTitleRole,
        // The answer is not empty: the copy controls are enabled.
        HasAnswerRole,
        // The answer is not blank: the read-aloud controls have something to read.
        HasReadableTextRole,
    };
    Q_ENUM(Role)

    explicit TurnListModel(WorkspaceModel& workspace, QObject* parent = nullptr);

    QString sessionID() const;
    void setSessionID(const QString& sessionID);
    int count() const { return static_cast<int>(rows_.size()); }

    // The row of the turn, -1 when it is not in the transcript.
    Q_INVOKABLE int indexOfTurn(const QString& turnID) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    struct Row {
        PLOVENTurn turn;
        SessionMessageActions::Retry retry = SessionMessageActions::Retry::unavailable;
        std::optional<SessionMessageActions::RetryModel> retryModel;
        // The rendered message's two parts, each made when a card first asks for it and again only
        // after that part changed.
        mutable std::optional<QString> settledHtml;
        mutable std::optional<QString> openHtml;
    };
    // The roles that change between two versions of a row.
    static QList<int> changedRoles(const Row& before, const Row& after);
    // How the workspace can run the turn's request again now.
    static SessionMessageActions::Retry retryOf(const WorkspaceModel& workspace, const PLOVENTurn& turn, const PLOVENSession& session);
    // The model a retry that cannot run waits for: the reply's own, while the Session uses another.
    static std::optional<SessionMessageActions::RetryModel> retryModelOf(const WorkspaceModel& workspace,
                                                                         const PLOVENTurn& turn,
                                                                         const PLOVENSession& session);
    // The installed model that retryModelOf names as choosable.
    static std::optional<CuratedModel> choosableRetryModel(const WorkspaceModel& workspace, const PLOVENTurn& turn);

signals:
    void sessionIDChanged();
    void countChanged();

private:
    void refresh();
    void refreshIfShown(const UUID& sessionID);

    QVariant cardData(const Row& row, int role) const;

    WorkspaceModel& workspace_;
    std::optional<UUID> sessionID_;
    std::vector<Row> rows_;
};

}  // namespace ploven
