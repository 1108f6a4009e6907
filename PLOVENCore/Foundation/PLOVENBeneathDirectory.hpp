#pragma once

// Opening files by a path relative to a directory so that the path can never lead outside it: no
// symbolic link is followed at any component, no absolute path or ".." component is accepted.
// Failures return -1 with errno set, as the system calls do; a symbolic link anywhere on the path
// fails with ELOOP (ENOTDIR where it stands in for a folder on the component walk), a path that
// would leave the directory with EXDEV, a path holding a NUL with EINVAL.

#include <sys/stat.h>

#include <string_view>

namespace ploven::PLOVENBeneathDirectory {

// A new descriptor for `relativePath` beneath `directory`, opened with `flags` (O_CLOEXEC is always
// added). Uses openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, and the component walk when the
// kernel has no openat2.
int openBeneath(int directory, std::string_view relativePath, int flags);

// The same guarantee through a walk of O_NOFOLLOW openat calls, one component at a time.
int openBeneathByComponents(int directory, std::string_view relativePath, int flags);

// The status of the entry named by `relativePath` itself (a symbolic link is described, not
// followed), its parent folders resolved as `openBeneath` does. 0 on success.
int lstatBeneath(int directory, std::string_view relativePath, struct stat& status);

}  // namespace ploven::PLOVENBeneathDirectory
