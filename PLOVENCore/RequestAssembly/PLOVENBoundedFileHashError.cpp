/*
 * Builds the error of a failed file hash from its code, which selects the sentence for `what()`
 * and decides whether the error number passed in is stored.
 */
#include "PLOVENCore/RequestAssembly/PLOVENBoundedFileHashError.hpp"

#include <string>

namespace ploven {

namespace {

bool carriesErrorNumber(PLOVENBoundedFileHashError::Code code) {
    using enum PLOVENBoundedFileHashError::Code;
    return code == openFailed || code == metadataUnavailable || code == uncachedIOUnavailable || code == readFailed;
}

}  // namespace

// A number passed with any other code is dropped: `fileChanged` with 5 stores 0, so two such
// errors compare equal whatever number came along.
PLOVENBoundedFileHashError::PLOVENBoundedFileHashError(Code code, std::int32_t errorNumber)
    : std::runtime_error(std::string(sentence(code))),
      code_(code),
      errorNumber_(carriesErrorNumber(code) ? errorNumber : 0) {}

std::string_view PLOVENBoundedFileHashError::sentence(Code code) {
    // Each enumerator returns from its own case; the empty view after the switch is reached only
    // by a value outside the enumeration.
    switch (code) {
        case Code::openFailed: return "The file could not be opened safely for verification.";
        case Code::metadataUnavailable: return "File identity could not be verified.";
        case Code::uncachedIOUnavailable: return "Uncached file verification is unavailable on this storage device.";
        case Code::readFailed: return "The file could not be read completely for verification.";
        case Code::notRegularFile: return "Verification requires an ordinary file without a symbolic link.";
        case Code::fileChanged: return "The file changed during verification. Retry after other file operations finish.";
        case Code::incompleteRead: return "File verification did not reach the end of the file.";
        case Code::sessionClosed: return "The verification session is already closed.";
    }
    return {};
}

}  // namespace ploven
