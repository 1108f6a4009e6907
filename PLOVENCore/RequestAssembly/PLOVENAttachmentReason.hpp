#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <string_view>

namespace ploven {

// Why a file was refused at intake; stored under its upper-case code. The sentence shown to the
// user travels with each rejection, not with the reason.
enum class PLOVENAttachmentReason {
    unsupportedType,
    binaryContent,
    executableContent,
    archiveContent,
    typeMismatch,
    malformedContent,
    unsupportedEncoding,
    attachmentCountLimit,
    perFileBytesLimit,
    aggregateBytesLimit,
    extractedCharacterLimit,
    emptyContent,
    unreadableContent,
    encryptedPDF,
    noSearchablePDFText,
    managedCopyFailed,
    invalidPolicy,
    modelModalityUnsupported,
    mediaDecodeFailed,
    mediaReferenceInvalid,
    mediaIntegrityMismatch,
};

template <>
struct EnumNames<PLOVENAttachmentReason> {
    static constexpr std::array<std::string_view, 21> names{
        "UNSUPPORTED_TYPE",         "BINARY_CONTENT",          "EXECUTABLE_CONTENT",    "ARCHIVE_CONTENT",
        "TYPE_MISMATCH",            "MALFORMED_CONTENT",       "UNSUPPORTED_ENCODING",  "ATTACHMENT_COUNT_LIMIT",
        "PER_FILE_BYTES_LIMIT",     "AGGREGATE_BYTES_LIMIT",   "EXTRACTED_CHARACTER_LIMIT", "EMPTY_CONTENT",
        "UNREADABLE_CONTENT",       "ENCRYPTED_PDF",           "NO_SEARCHABLE_PDF_TEXT", "MANAGED_COPY_FAILED",
        "INVALID_POLICY",           "MODEL_MODALITY_UNSUPPORTED", "MEDIA_DECODE_FAILED", "MEDIA_REFERENCE_INVALID",
        "MEDIA_INTEGRITY_MISMATCH"};
};

}  // namespace ploven
