#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// How the pages of a PDF reach the model: searchable pages always go as text; `auto` sends the
// rest as images, `visual` sends every page as an image, `text` sends no images.
enum class PLOVENPDFProcessingMode { auto_, text, visual };

inline constexpr std::array<PLOVENPDFProcessingMode, 3> allPDFProcessingModes{
    PLOVENPDFProcessingMode::auto_, PLOVENPDFProcessingMode::text, PLOVENPDFProcessingMode::visual};

template <>
struct EnumNames<PLOVENPDFProcessingMode> {
    static constexpr std::array<std::string_view, 3> names{"auto", "text", "visual"};
};

// "Auto", "Text" or "Visual".
std::string_view displayName(PLOVENPDFProcessingMode mode);

// Which pages of one PDF are given as extracted text and which as page images (1-based, ascending).
struct PLOVENPDFProcessingPlan {
    PLOVENPDFProcessingMode mode = PLOVENPDFProcessingMode::auto_;
    std::int64_t pageCount = 0;
    std::vector<std::int64_t> textPageNumbers;
    std::vector<std::int64_t> imagePageNumbers;

    bool validate() const;
    // One line for the prompt, e.g. "Auto · Text: 2/3 pages · Images: 1/3 pages. ..."
    std::string coverageDescription() const;

    // Whether a page's extracted text counts as searchable: present and not blank.
    static bool hasSearchableText(const std::optional<std::string>& text);

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENPDFProcessingPlan fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const PLOVENPDFProcessingPlan&, const PLOVENPDFProcessingPlan&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENPDFProcessingPlan> : ploven::RecordHash<ploven::PLOVENPDFProcessingPlan> {};
