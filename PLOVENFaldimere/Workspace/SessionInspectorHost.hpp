#pragma once

// What the session inspector reads and asks of the session view it sits beside: the session shown, the
// section flags kept in the view's state and the view's inspector actions. The inspector takes it as its
// input, so that it needs none of the session view's view models. Main thread only.

#include "PLOVENFaldimere/Workspace/SessionWorkspaceViewState.hpp"

#include <QString>

#include <functional>

class QObject;

namespace ploven {

class SessionInspectorHost {
public:
    virtual ~SessionInspectorHost() = default;
    // The session shown (upper-case UUID text); empty for none.
    virtual QString sessionID() const = 0;
    virtual const SessionWorkspaceViewState& state() const = 0;
    virtual void setInspectorSectionExpanded(bool SessionWorkspaceViewState::*flag, bool expanded) = 0;
    // The inspector shows the turn with its request sections opened.
    virtual void inspectTurn(const QString& turnID) = 0;
    virtual void hideInspector() = 0;
    // Calls `changed` when the window's inspector state or a section flag changes and `sessionChanged`
    // when another session is shown, for as long as `receiver` lives.
    virtual void observeInspectorInputs(QObject* receiver, std::function<void()> changed,
                                        std::function<void()> sessionChanged) = 0;

protected:
    SessionInspectorHost() = default;
    SessionInspectorHost(const SessionInspectorHost&) = default;
    SessionInspectorHost& operator=(const SessionInspectorHost&) = default;
};

}  // namespace ploven
