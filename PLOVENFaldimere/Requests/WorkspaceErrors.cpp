/*
 * Presents the workspace's error, fallback notice and configuration error to QML without keeping
 * copies: getters read the workspace, dismissals write an empty value to it, and its signals drive
 * the updates.
 */
#include "PLOVENFaldimere/Requests/WorkspaceErrors.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

namespace ploven {

WorkspaceErrors::WorkspaceErrors(WorkspaceModel& workspace, QObject* parent) : QObject(parent), workspace_(workspace) {
    connect(&workspace_, &WorkspaceModel::errorRaised, this, &WorkspaceErrors::announceError);
    // A cleared error raises nothing but still changes what is shown.
    connect(&workspace_, &WorkspaceModel::errorMessageChanged, this, [this] {
        // While a message is present this stays quiet, because announceError emits errorChanged
        // for a raised error.
        if (!workspace_.errorMessage()) emit errorChanged();
    });
    connect(&workspace_, &WorkspaceModel::fallbackNoticeMessageChanged, this, &WorkspaceErrors::fallbackNoticeMessageChanged);
    connect(&workspace_, &WorkspaceModel::configurationErrorChanged, this, &WorkspaceErrors::configurationErrorChanged);
}

QString WorkspaceErrors::errorMessage() const { return toQString(workspace_.errorMessage()); }

qint64 WorkspaceErrors::errorSerial() const { return static_cast<qint64>(workspace_.errorSerial()); }

QString WorkspaceErrors::fallbackNoticeMessage() const { return toQString(workspace_.fallbackNoticeMessage()); }

QString WorkspaceErrors::configurationError() const { return toQString(workspace_.configurationError()); }

// Emits nothing itself; the window updates once the workspace reports the change.
void WorkspaceErrors::dismissError() { workspace_.setErrorMessage(std::nullopt); }

void WorkspaceErrors::dismissFallbackNotice() { workspace_.setFallbackNoticeMessage(std::nullopt); }

void WorkspaceErrors::announceError(std::uint64_t serial, const std::string& message) {
    // Comes first so that listeners rereading errorMessage and errorSerial are told before the
    // errorRaised handlers run.
    emit errorChanged();
    emit errorRaised(static_cast<qint64>(serial), toQString(message));
}

}  // namespace ploven
