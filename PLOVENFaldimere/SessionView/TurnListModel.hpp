#pragma once

// The transcript of one session: its turns in order. Follows the session's writes turn by turn: a
// streamed batch changes the reply's row (its text roles), a new request appends two rows, a
// request state change updates the rows whose retry possibility changed; the list is never rebuilt
// while the session stays the same.

#ifndef Q_MOC_RUN
#include "PLOVENCore/SessionData/PLOVENTurn.hpp"
#include "PLOVENFaldimere/Foundation/RowReconciliation.hpp"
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
        bool canRetry = false;
    };

signals:
    void sessionIDChanged();
    void countChanged();

private:
    void refresh();
    void refreshIfShown(const UUID& sessionID);

    WorkspaceModel& workspace_;
    std::optional<UUID> sessionID_;
    std::vector<Row> rows_;
};

}  // namespace ploven
