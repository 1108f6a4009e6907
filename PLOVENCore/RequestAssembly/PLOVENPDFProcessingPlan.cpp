#include "PLOVENCore/RequestAssembly/PLOVENPDFProcessingPlan.hpp"

#include "PLOVENCore/Foundation/Text.hpp"

#include <algorithm>

namespace ploven {

namespace {

bool isWellFormedPageList(const std::vector<std::int64_t>& pages, std::int64_t pageCount) {
    if (pages.size() > static_cast<std::uint64_t>(pageCount)) return false;
    if (!std::ranges::is_sorted(pages)) return false;
    if (!std::ranges::all_of(pages, [&](std::int64_t page) { return page >= 1 && page <= pageCount; })) return false;
    return std::ranges::adjacent_find(pages) == pages.end();
}

}  // namespace

std::string_view displayName(PLOVENPDFProcessingMode mode) {
    switch (mode) {
        case PLOVENPDFProcessingMode::auto_: return "Auto";
        case PLOVENPDFProcessingMode::text: return "Text";
        case PLOVENPDFProcessingMode::visual: return "Visual";
    }
    return "Auto";
}

bool PLOVENPDFProcessingPlan::validate() const {
    if (pageCount < 1) return false;
    if (!isWellFormedPageList(textPageNumbers, pageCount) || !isWellFormedPageList(imagePageNumbers, pageCount)) {
        return false;
    }
    const auto pages = static_cast<std::uint64_t>(pageCount);
    switch (mode) {
        case PLOVENPDFProcessingMode::auto_: {
            // Every page exactly once, as text or as image.
            std::vector<std::int64_t> shared;
            std::ranges::set_intersection(textPageNumbers, imagePageNumbers, std::back_inserter(shared));
            return shared.empty() && textPageNumbers.size() + imagePageNumbers.size() == pages;
        }
        case PLOVENPDFProcessingMode::text: return imagePageNumbers.empty() && !textPageNumbers.empty();
        case PLOVENPDFProcessingMode::visual: return imagePageNumbers.size() == pages;
    }
    return false;
}

std::string PLOVENPDFProcessingPlan::coverageDescription() const {
    const auto textPages = static_cast<std::int64_t>(textPageNumbers.size());
    const auto imagePages = static_cast<std::int64_t>(imagePageNumbers.size());
    const std::string total = std::to_string(pageCount);
    std::string description = std::string(displayName(mode)) + " \u00B7 Text: " + std::to_string(textPages) + "/" +
                              total + " pages \u00B7 Images: " + std::to_string(imagePages) + "/" + total +
                              " pages.";
    switch (mode) {
        case PLOVENPDFProcessingMode::auto_:
            if (textPages > 0) description += " Figures and layout on text pages are excluded; choose Visual to include them.";
            break;
        case PLOVENPDFProcessingMode::text:
            description += " All page images, figures and layout are excluded.";
            if (textPages < pageCount) {
                description += " " + std::to_string(pageCount - textPages) +
                               " page(s) have no searchable text and contribute no page content.";
            }
            break;
        case PLOVENPDFProcessingMode::visual:
            description += " All page images and available searchable text are included.";
            break;
    }
    return description;
}

bool PLOVENPDFProcessingPlan::hasSearchableText(const std::optional<std::string>& text) {
    return text && !isBlank(*text);
}

constexpr auto plovenpdfProcessingPlanFields = jsonFields(
    jsonField("mode", &PLOVENPDFProcessingPlan::mode),
    jsonField("pageCount", &PLOVENPDFProcessingPlan::pageCount),
    jsonField("textPageNumbers", &PLOVENPDFProcessingPlan::textPageNumbers),
    jsonField("imagePageNumbers", &PLOVENPDFProcessingPlan::imagePageNumbers));

Json PLOVENPDFProcessingPlan::toJSON(JSONForm form) const {
    return plovenpdfProcessingPlanFields.encode(*this, form);
}

PLOVENPDFProcessingPlan PLOVENPDFProcessingPlan::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return plovenpdfProcessingPlanFields.decode(json, context);
}

void PLOVENPDFProcessingPlan::hash(Hasher& hasher) const { plovenpdfProcessingPlanFields.hash(*this, hasher); }

}  // namespace ploven
