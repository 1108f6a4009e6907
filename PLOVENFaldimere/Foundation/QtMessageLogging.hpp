#pragma once

// Qt's own messages (its warnings, the QML engine's, qWarning and the like) go to the application's log: to
// standard error as before, and to the log file once the program's main has configured it.

namespace ploven {

// Installs the handler for the whole process; at the start of main, before the application object.
void logQtMessages();

}  // namespace ploven
