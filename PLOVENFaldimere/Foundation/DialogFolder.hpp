#pragma once

// Where a folder or file dialog of one purpose opens: the folder last chosen in such a dialog while it
// still exists, else the home folder; never the process's working folder (the source checkout when
// started from it). Remembered for the life of the process, on the main thread.

#include <QUrl>

namespace ploven {

enum class DialogPurpose { attachments, backups, exports };

QUrl dialogStartFolder(DialogPurpose purpose);
// Remembers the chosen folder, or the folder that holds a chosen file; nothing for a URL that is not
// a local path.
void rememberDialogFolder(DialogPurpose purpose, const QUrl& folder);
void rememberDialogFileFolder(DialogPurpose purpose, const QUrl& file);

}  // namespace ploven
