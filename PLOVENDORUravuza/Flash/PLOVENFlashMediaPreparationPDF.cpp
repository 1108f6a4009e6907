// PDF documents of media preparation, through Poppler: page texts and page images as the reference's
// processing plan says, pages rendered at about 16.8 megapixels over white.

#include "PLOVENCore/Foundation/Logging.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashMediaPreparation.hpp"
#include "Platform/Media/ImageCodec.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace ploven {

namespace {

// Together these bound a page's size: small pages stop at twice their size in points, and pages
// above 4194304 square points are scaled by the pixel target instead.
constexpr double targetPagePixels = 16777216;
constexpr double largestPageScale = 2;
constexpr std::uint64_t renderBytesPerPixel = 32;
constexpr double pointsPerInch = 72;

// Poppler reports every recoverable oddity of a file on standard error; the preparation's own outcome
// says all that matters.
void silencePoppler() {
    // The error function is global to Poppler, so one call serves every later document in the
    // process.
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

std::unique_ptr<poppler::page> pageAt(const poppler::document& document, std::int64_t number) {
    // Page numbers count from 1 here and in the plan, while Poppler counts from 0. create_page
    // hands over ownership, which the unique_ptr takes at once.
    std::unique_ptr<poppler::page> page(document.create_page(static_cast<int>(number - 1)));
    if (!page) flashError::fail("pdf_page_unavailable");
    return page;
}

// Without the line break and form feed Poppler ends each page's text with.
std::string pageText(const poppler::page& page) {
    // Goes through UTF-8 bytes because Poppler's own string type holds UTF-16 units.
    const poppler::byte_array utf8 = page.text().to_utf8();
    std::string text(utf8.begin(), utf8.end());
    while (!text.empty() && (text.back() == '\f' || text.back() == '\n')) text.pop_back();
    return text;
}

bool listsPage(const std::vector<std::int64_t>& pages, std::int64_t page) {
    return std::find(pages.begin(), pages.end(), page) != pages.end();
}

std::string pageList(const std::vector<std::int64_t>& pages) {
    std::string text;
    // Pages 2 and 5 become "2, 5"; an empty list gives an empty string.
    for (const std::int64_t page : pages) text += (text.empty() ? "" : ", ") + std::to_string(page);
    return text;
}

// The plan must describe this very document: its pages and which of them carry searchable text.
void checkPlan(const PLOVENPDFProcessingPlan& plan, const poppler::document& document, std::int64_t pageCount,
               const PLOVENFlashPreparationHooks& hooks) {
    // The cheap tests come first, so a plan with the wrong page count is refused before any page
    // text is extracted.
    if (!plan.validate() || plan.pageCount != pageCount) flashError::fail("pdf_processing_plan_mismatch");
    std::vector<std::int64_t> searchable;
    for (std::int64_t p = 1; p <= pageCount; ++p) {
        hooks.check();
        // Pages are visited in rising order, so the plan must list its text pages in that order
        // too. With text on pages 1 and 3 of 3, only the list 1, 3 matches.
        if (PLOVENPDFProcessingPlan::hasSearchableText(pageText(*pageAt(document, p)))) searchable.push_back(p);
    }
    if (searchable != plan.textPageNumbers) flashError::fail("pdf_processing_plan_mismatch");
}

std::string planNote(const PLOVENPDFProcessingPlan& plan, const std::string& fileName) {
    // Tells the model what it is not being given, so that absent pages are not taken for empty
    // ones. In text mode, a 4-page file with text on pages 1 and 2 lists 3 and 4 as without
    // content. In auto mode, the text pages are listed as having no image. Other cases keep just
    // the first two lines.
    std::string note = "PDF source: " + fileName + "\nRepresentation: " + plan.coverageDescription() + "\n";
    if (plan.mode == PLOVENPDFProcessingMode::text) {
        std::vector<std::int64_t> withoutText;
        for (std::int64_t p = 1; p <= plan.pageCount; ++p) {
            if (!listsPage(plan.textPageNumbers, p)) withoutText.push_back(p);
        }
        if (!withoutText.empty()) {
            note += "Pages with no supplied content because searchable text is unavailable: " + pageList(withoutText) + ".\n";
        }
    } else if (plan.mode == PLOVENPDFProcessingMode::auto_ && !plan.textPageNumbers.empty()) {
        note += "Page images excluded on searchable-text pages: " + pageList(plan.textPageNumbers) + ".\n";
    }
    return note;
}

// The page's media box drawn over white at up to twice its size and about 16.8 megapixels, as PNG.
std::vector<std::uint8_t> renderPage(const poppler::page& page, PLOVENFlashPreparationHooks& hooks) {
    const poppler::rectf box = page.page_rect(poppler::media_box);
    const double width = box.width();
    const double height = box.height();
    // Writing the size tests as "not greater than zero" also catches NaN. A zero side would
    // otherwise divide by zero in the scale below.
    if (!std::isfinite(width) || !std::isfinite(height) || !std::isfinite(box.x()) || !std::isfinite(box.y()) ||
        !(width > 0) || !(height > 0)) {
        flashError::fail("invalid_pdf_page");
    }
    // A page of 612 by 792 points hits the cap of 2 and becomes 1224 by 1584 pixels. A page of
    // 8192 by 8192 points gets 0.5 and becomes 4096 by 4096.
    const double scale = std::min(largestPageScale, std::sqrt(targetPagePixels / (width * height)));
    // Rounding up keeps a partial last row or column, so the count can end slightly above the
    // pixel target.
    const double pixelWidth = std::ceil(width * scale);
    const double pixelHeight = std::ceil(height * scale);
    constexpr double sideBound = 9223372036854775808.0;  // 2^63
    constexpr double countBound = 576460752303423488.0;  // 2^59
    for (const double side : {pixelWidth, pixelHeight}) {
        // Checked while still floating point, because casting a value that does not fit the
        // integer type is undefined.
        if (!std::isfinite(side) || side < 1 || side >= sideBound) flashError::fail("pdf_page_geometry");
    }
    // 2^59 pixels at 32 bytes each would be exactly 2^64, so staying below it keeps the charge
    // that follows from overflowing.
    if (!(pixelWidth * pixelHeight < countBound)) flashError::fail("pdf_page_geometry");
    const auto pixelCount = static_cast<std::uint64_t>(pixelWidth) * static_cast<std::uint64_t>(pixelHeight);
    // Admitted before anything is rendered: 4096 by 4096 pixels ask for 512 MiB, and 1224 by 1584
    // for 62042112 bytes. This is a peak only; the caller retains the finished PNG.
    hooks.mediaPeak(renderBytesPerPixel * pixelCount);

    // The budget keeps every admitted page far below Poppler's int sizes.
    const int columns = static_cast<int>(pixelWidth);
    const int rows = static_cast<int>(pixelHeight);
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
    renderer.set_paper_color(0xffffffff);
    renderer.set_image_format(poppler::image::format_argb32);
    // PDF sizes are in points, 72 to the inch, so a scale of 2 means 144 dpi.
    const double dpi = pointsPerInch * scale;
    const poppler::image image = renderer.render_page(&page, dpi, dpi, 0, 0, columns, rows);
    // The copy loop indexes by columns and rows and assumes four bytes per pixel, so an image of
    // any other size or format must not reach it.
    if (!image.is_valid() || image.width() != columns || image.height() != rows ||
        image.format() != poppler::image::format_argb32) {
        flashError::fail("pdf_render_failed");
    }
    platform::RGBImage rgb{.width = columns, .height = rows, .pixels = {}};
    // The output is packed at three bytes per pixel with no row padding. Widening before the
    // multiplication keeps the product out of int range limits.
    rgb.pixels.resize(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows) * 3);
    const auto* data = reinterpret_cast<const std::uint8_t*>(image.const_data());
    for (int y = 0; y < rows; ++y) {
        // Native-endian 0xAARRGGBB words: blue, green, red, alpha in memory on this little-endian target.
        const std::uint8_t* in = data + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.bytes_per_row());
        std::uint8_t* out = rgb.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(columns) * 3;
        for (int x = 0; x < columns; ++x, in += 4, out += 3) {
            // Swaps blue and red into RGB order and drops alpha, which the opaque white paper
            // makes needless.
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
    try {
        std::vector<std::uint8_t> png = platform::encodePNG(rgb);
        // An empty result falls through to the same failure as a caught encoder exception.
        if (!png.empty()) return png;
    } catch (const std::exception&) {
        // Failed below with the page's own reason.
        logIgnoredFailure(*logger(serviceLogSubsystem, "QwenLoad"), "Encoding a rendered PDF page");
    }
    flashError::fail("pdf_render_failed");
}

}  // namespace

void PLOVENFlashMediaPreparation::collectPDF(const PLOVENFlashMedia& media) {
    const std::uint64_t byteCount = media.reference.byteCount;
    // Tested before the doubling and the int cast below: at most 536870912 bytes remain, which
    // fits both.
    if (byteCount > largestFileBytes) PLOVENFlashMediaBudget::refuse();
    // An open document is counted at twice its file's size until its last page is done.
    const std::uint64_t documentCharge = 2 * byteCount;
    // Charged before the file is read, so a document that does not fit is refused without loading
    // it.
    hooks_.retainMedia(documentCharge);
    silencePoppler();
    const std::vector<std::uint8_t> bytes = readVerified(media);
    // Poppler reads the bytes in place: they outlive the document.
    const std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(
        reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
    // A failed load gives a null document, so that is tested before any call on it. The page count
    // must stay below the context limit: with a limit of 100, at most 99 pages are taken.
    if (!document || document->is_locked() || document->is_encrypted() || document->pages() < 1 ||
        document->pages() >= contextLimit_) {
        flashError::fail("invalid_or_encrypted_pdf");
    }
    const std::int64_t pageCount = document->pages();
    const std::optional<PLOVENPDFProcessingPlan>& plan = media.reference.pdfProcessingPlan;
    const std::string fileName = media.url.filename().string();
    // The plan is checked against the document before its note is added, so a mismatched plan
    // contributes no content.
    if (plan) {
        checkPlan(*plan, *document, pageCount, hooks_);
        appendText(planNote(*plan, fileName));
    }
    // With a plan, a page starts "PDF report.pdf page 3:"; without one, "PDF page 3:".
    const std::string heading = plan ? "PDF " + fileName : "PDF";
    for (std::int64_t p = 1; p <= pageCount; ++p) {
        hooks_.check();
        const std::unique_ptr<poppler::page> page = pageAt(*document, p);
        // Without a plan, each page supplies both its text and its image. With one, the two lists
        // decide separately, and a page in neither is skipped.
        const bool withText = !plan || listsPage(plan->textPageNumbers, p);
        const bool withImage = !plan || listsPage(plan->imagePageNumbers, p);
        if (!withText && !withImage) continue;
        // An image-only page still gets this heading with an empty body, so the picture after it
        // can be tied to its page number.
        appendText(heading + " page " + std::to_string(p) + ":\n" + (withText ? pageText(*page) : "") + "\n");
        if (withImage) {
            std::vector<std::uint8_t> png = renderPage(*page, hooks_);
            // Retained before appendImage, which does no charging of its own.
            hooks_.retainMedia(png.size());
            appendImage(std::move(png));
        }
    }
    // Only the document's charge is given back; the page texts and PNG images stay counted, since
    // the content lists still hold them.
    hooks_.release(documentCharge);
}

}  // namespace ploven
