// PDF extraction through Poppler: the page texts with page markers, or, for the pinned Qwen4 model,
// the PDF itself as a visual document whose pages the model reads.

#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"

#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentSourceFile.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <climits>
#include <memory>
#include <mutex>

namespace ploven {

namespace {

using Reason = PLOVENAttachmentReason;

// Pages below this count only.
constexpr int pageCountBound = 1 << 20;
// Text PDFs are read into memory up to this size.
constexpr std::uint64_t maximumTextPDFBytes = 1073741824;

// The caller picks the reason, since a PDF can be refused for its size, damage, encryption,
// missing text or name.
PLOVENRejectedAttachment pdfRefusal(const AttachmentImportService::ExtractionInput& input, Reason reason, std::string message) {
    return PLOVENRejectedAttachment{.id = input.id, .displayName = input.displayName, .reason = reason, .message = std::move(message)};
}

// Poppler reports every recoverable oddity of a file on standard error; the extraction's own
// outcome says all that matters.
void silencePoppler() {
    // The error function is state of the whole process, while imports may run on several threads;
    // call_once sets it a single time and makes concurrent callers wait until it is in place.
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

// `index` counts from 0. A page Poppler cannot create yields empty text, so it is listed among the
// pages without searchable text instead of failing the document. The caller owns what create_page
// returns.
std::string pageText(const poppler::document& document, int index) {
    const std::unique_ptr<poppler::page> page(document.create_page(index));
    if (!page) return {};
    const poppler::byte_array utf8 = page->text().to_utf8();
    return std::string(utf8.begin(), utf8.end());
}

}  // namespace

AttachmentImportService::ExtractionResult AttachmentImportService::extractPDF(const ExtractionInput& input,
                                                                              bool allowsVisualPDF) {
    // Comes before loading, because parsing alone can already report errors.
    silencePoppler();
    // Tests the size noted at opening, so an oversized file gets this message without being read.
    // One that grows afterwards meets the same bound in readAll and is refused as unreadable.
    if (allowsVisualPDF && input.file.size() > maximumVisualPDFBytes) {
        return pdfRefusal(input, Reason::perFileBytesLimit,
                          "A visual PDF may be at most 512 MiB. Select a smaller document or split it into separate requests.");
    }
    Bytes bytes;
    try {
        bytes = input.file.readAll(allowsVisualPDF ? maximumVisualPDFBytes : maximumTextPDFBytes);
    } catch (const std::exception& error) {
        return pdfRefusal(input, Reason::unreadableContent, std::string("PLOVEN could not read this selected file: ") + error.what());
    }
    // Poppler takes the length as an int. Both bounds given to readAll lie below INT_MAX
    // (1,073,741,824 against 2,147,483,647), so this guards the cast should they be raised.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return pdfRefusal(input, Reason::perFileBytesLimit, "The file exceeds the configured per-file limit.");
    }
    // Poppler works on this buffer without copying it, so `bytes` must stay alive and unchanged as
    // long as the document; declared earlier, it is destroyed later.
    const std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
    if (!document) return pdfRefusal(input, Reason::malformedContent, "The selected PDF is malformed.");
    // A file can be encrypted and still open without a password. It is then not locked, so both
    // questions are needed.
    if (document->is_locked() || document->is_encrypted()) {
        return pdfRefusal(input, Reason::encryptedPDF, "Encrypted PDFs are not accepted.");
    }
    const int pageCount = document->pages();

    PLOVENAcceptedAttachment attachment;
    attachment.id = input.id;
    attachment.displayName = input.displayName;
    // Size and digest are taken from the same memory Poppler parsed, so they match the examined
    // content even if the file changes on disk.
    attachment.byteCount = static_cast<std::int64_t>(bytes.size());
    attachment.contentSHA256 = SHA256::hex(std::span<const std::uint8_t>(bytes));
    attachment.pageCount = pageCount;

    if (allowsVisualPDF) {
        // The upper bound is exclusive: 1,048,575 pages pass, 1,048,576 do not.
        if (pageCount < 1 || pageCount >= pageCountBound) {
            return pdfRefusal(input, Reason::malformedContent,
                              "The selected PDF has no readable pages or exceeds the model's context limit.");
        }
        // No page text is extracted on this path, and the type is set outright, whereas the text
        // path keeps the declared one.
        attachment.format = PLOVENAttachmentFormat::scannedPDF;
        attachment.declaredMIMEType = "application/pdf";
        attachment.mediaMetadata = PLOVENMediaMetadata{};
        const auto reference = attachment.runtimeMediaReference();
        if (!reference || !reference->validate()) {
            return pdfRefusal(input, Reason::mediaReferenceInvalid,
                              "This PDF's name cannot be stored safely. Rename the file and attach it again.");
        }
        return attachment;
    }

    std::string text;
    std::int64_t searchable = 0;
    std::vector<std::int64_t> withoutText;
    // Pages "A", blank and "B" give "[Page 1]", "A", "[Page 2: no searchable text]", "[Page 3]",
    // "B", with an empty line before each later marker; `searchable` ends at 2 and `withoutText`
    // holds 2.
    for (int index = 0; index < pageCount; ++index) {
        const std::string page = pageText(*document, index);
        // A view into `page`, valid only within this iteration; its characters are copied into
        // `text` below.
        const std::string_view trimmed = trimmingWhitespaceAndNewlines(page);
        const std::string number = std::to_string(index + 1);
        if (!text.empty()) text += "\n\n";
        if (trimmed.empty()) {
            text += "[Page " + number + ": no searchable text]";
            withoutText.push_back(index + 1);
        } else {
            text += "[Page " + number + "]\n";
            text += trimmed;
            ++searchable;
        }
    }
    // Page markers make `text` non-empty even for a document of pure scans, so the count of pages
    // with text decides.
    if (pageCount == 0 || searchable == 0) {
        return pdfRefusal(input, Reason::noSearchablePDFText,
                          "This PDF contains no searchable text. Select the supported Qwen4 model to attach visual PDFs.");
    }
    attachment.format = PLOVENAttachmentFormat::searchablePDF;
    attachment.declaredMIMEType = input.declaredMIMEType;
    // Must come before the move on the next line, which gives the text away. The count includes
    // the page markers.
    attachment.extractedCharacterCount = static_cast<std::int64_t>(characterCount(text));
    attachment.extractedText = std::move(text);
    attachment.searchablePageCount = searchable;
    attachment.pagesWithoutSearchableText = std::move(withoutText);
    return attachment;
}

}  // namespace ploven
