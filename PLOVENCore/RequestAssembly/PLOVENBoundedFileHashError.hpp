#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace ploven {

// Why a bounded file hash failed; `what()` is the user-facing sentence. The four system failures
// carry the operating system's error number, which compares but is never shown.
class PLOVENBoundedFileHashError : public std::runtime_error {
public:
    enum class Code {
        openFailed,
        metadataUnavailable,
        uncachedIOUnavailable,
        readFailed,
        notRegularFile,
        fileChanged,
        incompleteRead,
        sessionClosed,
    };

    // `errorNumber` is kept only for the four system failures and is 0 for the others.
    explicit PLOVENBoundedFileHashError(Code code, std::int32_t errorNumber = 0);

    Code code() const { return code_; }
    std::int32_t errorNumber() const { return errorNumber_; }
    static std::string_view sentence(Code code);

    friend bool operator==(const PLOVENBoundedFileHashError& a, const PLOVENBoundedFileHashError& b) {
        return a.code_ == b.code_ && a.errorNumber_ == b.errorNumber_;
    }

private:
    Code code_;
    std::int32_t errorNumber_;
};

}  // namespace ploven
