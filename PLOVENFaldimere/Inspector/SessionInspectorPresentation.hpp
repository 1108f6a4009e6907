#pragma once

// What each section of the session inspector shows, as plain values: the rows, notes, text blocks,
// milestones and cards of one section in display order, drawn from the stored turn, its request
// snapshot and the reply's metrics only. Locale-dependent texts come from the formats handed in, so
// every text here is testable without a window.

#include "PLOVENCore/Catalogue/CuratedModelCatalogue.hpp"
#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/SessionData/PLOVENNotebookFolder.hpp"
#include "PLOVENCore/SessionData/PLOVENProject.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// One element of a section's body.
struct InspectorItem {
    enum class Kind {
        row,             // title over a selectable value (`text`)
        emptyState,      // a framed note: title and message (`text`)
        heading,         // a bold caption line (`title`)
        textBlock,       // a framed monospaced block (`text`); `isPlaceholder` for its empty text
        omission,        // an info line (`text`)
        link,            // `title`, destination `text`
        attachmentCard,  // `title` over `rows`, keyed by `id`
        milestone,       // `title` over `text`; `monospaced` for the ISO 8601 form
    };

    Kind kind = Kind::row;
    std::string title;
    std::string text;
    bool isPlaceholder = false;
    bool monospaced = false;
    std::string id;
    std::vector<InspectorItem> rows;

    static InspectorItem row(std::string label, std::string value);
    static InspectorItem emptyState(std::string title, std::string message);
    static InspectorItem textBlock(const std::string& text, std::string empty);

    friend bool operator==(const InspectorItem&, const InspectorItem&) = default;
};

using InspectorItems = std::vector<InspectorItem>;

// The locale's forms of dates, durations, rates and file sizes.
struct InspectorFormats {
    // Abbreviated date and standard time (with seconds) in the user's zone.
    std::function<std::string(const Date&)> date;
    // Three fraction digits, then " seconds".
    std::function<std::string(double)> seconds;
    // Two fraction digits.
    std::function<std::string(double)> rate;
    // The byte-count formatter's binary form.
    std::function<std::string(std::int64_t)> byteCount;
};

namespace SessionInspectorPresentation {

// The ten sections in panel order.
enum class Section {
    session,
    storedAttachments,
    selectedRequest,
    contextSent,
    model,
    performanceAndMemory,
    generationLifecycle,
    attachments,
    errorsAndRecovery,
    attachmentStorageAudit,
};
inline constexpr std::array<Section, 10> allSections{
    Section::session,           Section::storedAttachments,    Section::selectedRequest,   Section::contextSent,
    Section::model,             Section::performanceAndMemory, Section::generationLifecycle, Section::attachments,
    Section::errorsAndRecovery, Section::attachmentStorageAudit};

std::string_view title(Section section);
// A symbol name of the application's icon set.
std::string_view symbol(Section section);
// "session-inspector-section-" and the title in lower case with its spaces as "-".
std::string sectionIdentifier(std::string_view title);

std::string subtitle(bool hasSelectedTurn);
inline constexpr std::string_view noSelectedTurnTitle = "No selected turn";
inline constexpr std::string_view noSelectedTurnMessage = "Select a message to inspect its request and generation details.";

// "%.2f MiB (%llu bytes)" below 2^30 bytes, else "%.2f GiB (%llu bytes)"; no locale.
std::string binaryMemory(std::uint64_t bytes);

InspectorItems sessionSection(const PLOVENSession& session, const std::vector<PLOVENProject>& projects,
                              const std::vector<PLOVENNotebookFolder>& folders, const InspectorFormats& formats);
InspectorItems selectedRequestSection(const PLOVENTurn& turn, const PLOVENRequestSnapshot* snapshot,
                                      const InspectorFormats& formats);
InspectorItems contextSentSection(const PLOVENRequestSnapshot* snapshot);
InspectorItems modelSection(const PLOVENTurn& turn, const PLOVENRequestSnapshot* snapshot,
                            const std::optional<CuratedModelCatalogue>& catalogue);
InspectorItems performanceSection(const PLOVENRequestSnapshot* snapshot, const PLOVENTurn* reply,
                                  const InspectorFormats& formats);
InspectorItems generationLifecycleSection(const PLOVENTurn* reply);
InspectorItems attachmentsSection(const PLOVENRequestSnapshot* snapshot, const InspectorFormats& formats);
InspectorItems errorsSection(const PLOVENTurn& selected, const PLOVENTurn* reply, const InspectorFormats& formats);

}  // namespace SessionInspectorPresentation

}  // namespace ploven
