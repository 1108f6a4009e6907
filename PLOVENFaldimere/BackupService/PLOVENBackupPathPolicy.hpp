#pragma once

#include <string_view>

namespace ploven {

// The rule every path inside a backup passes: an entry of an archive's listing, a path computed from
// the file system, a record of a manifest. Relative, "/"-separated, no empty, "." or ".." component,
// no backslash; one trailing "/" (a folder entry) is allowed.
class PLOVENBackupPathPolicy {
public:
    // Throws PLOVENBackupError::unsafePath with the text as given.
    static void validate(std::string_view path);
};

}  // namespace ploven
