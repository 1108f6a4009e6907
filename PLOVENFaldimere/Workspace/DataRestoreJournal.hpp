#pragma once

// What a data restore is about to write, kept on disk while it runs. A restore ended by force (the
// process killed, the application quit) leaves it behind, with sessions that may list attachments
// whose files were never installed; the next start reads it, says which sessions and files the
// restore did not bring back, and removes it. Blocking file work: off the main thread.

#include "PLOVENFaldimere/BackupService/PLOVENDataBackupManifest.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

class DataRestoreJournal {
public:
    // "PLOVEN/DataRestoreJournal.json" in the data root.
    static std::filesystem::path file();
    // Written before the restore's first record; throws std::system_error when it cannot be.
    static void begin(const PLOVENDataBackupManifest& manifest);
    // The restore ended and said how: nothing is left to tell. Errors are ignored.
    static void end();
    // At start, with the sessions the store holds: the notice of a restore that was cut short, none
    // when no journal is left or everything it names is in place. The journal goes either way.
    static std::optional<std::string> interruptedRestoreNotice(const std::vector<PLOVENSession>& stored);
};

}  // namespace ploven
