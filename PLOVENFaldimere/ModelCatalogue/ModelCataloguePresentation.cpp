/*
 * Turns the model library's observed state into table rows, then narrows and orders them. `rows`
 * collects each model's queue, stage and role facts into a context and passes it to `row`, which
 * derives the labels, status, progress and the flags for installed, downloading and installable.
 * `visibleRows` works on those finished rows alone: it tests the flags, matches the folded search
 * words and sorts. Nothing is kept between calls, so a change in the library or the budget shows
 * only after `rows` runs again.
 */
#include "PLOVENFaldimere/ModelCatalogue/ModelCataloguePresentation.hpp"

#include "PLOVENCore/Catalogue/CuratedModelMemoryRecommendationPolicy.hpp"
#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENFaldimere/Presentation/ModelCapabilityPresentation.hpp"
#include "PLOVENFaldimere/Presentation/ModelCatalogueFormat.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace ploven {

namespace {

using Kind = LocalModelState::Kind;

// Both letter cases pass. The cast matters because `isxdigit` is undefined for negative char
// values, which non-ASCII bytes can give.
bool isHexadecimal(std::string_view text, std::size_t length) {
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The kinds for which `row` reads `state.fraction` and counts the model as downloading; a paused
// or waiting transfer is still one.
bool isTransfer(Kind kind) {
    return kind == Kind::downloading || kind == Kind::waitingForNetwork || kind == Kind::retryScheduled ||
           kind == Kind::paused;
}

// A total that does not fit 64 bits gives no value instead of a wrapped number, and the row then
// reads "Not specified".
std::optional<std::int64_t> storageSum(const CuratedModel& model) {
    std::int64_t sum = 0;
    for (const CuratedModelFile& file : model.files) {
        if (__builtin_add_overflow(sum, file.sizeBytes, &sum)) return std::nullopt;
    }
    return sum;
}

std::string stageLabel(const std::optional<LocalModelInstallStage>& stage) {
    // A download may be running before a stage is recorded for it, so an absent stage reads as
    // plain downloading.
    if (!stage) return "Downloading";
    switch (stage->kind) {
        case LocalModelInstallStage::Kind::downloading: return "Downloading";
        case LocalModelInstallStage::Kind::verifying: return "Verifying";
        case LocalModelInstallStage::Kind::preparing: return "Preparing";
        case LocalModelInstallStage::Kind::registering: return "Registering";
    }
    return "Downloading";
}

// Scalars of the canonically composed text, as the sorts compare strings.
std::u32string composedScalars(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The normalizer is used only if its lookup succeeded; otherwise the text is compared as it
    // came, uncomposed.
    if (U_SUCCESS(status)) unicode = nfc->normalize(unicode, status);
    std::string utf8;
    unicode.toUTF8String(utf8);
    return unicodeScalars(utf8).value_or(std::u32string());
}

// Makes the order total for rows that differ in index or id, so equal names or budgets always come
// out in the same order.
bool tieBreakBefore(const ModelCatalogueRow& a, const ModelCatalogueRow& b) {
    if (a.catalogueIndex != b.catalogueIndex) return a.catalogueIndex < b.catalogueIndex;
    return composedScalars(a.id) < composedScalars(b.id);
}

// Present values first in `valueBefore` order, absent ones after; ties to the tie-breaks.
template <typename Value, typename Order>
bool optionalBefore(const std::optional<Value>& a, const std::optional<Value>& b, Order valueBefore,
                    const ModelCatalogueRow& rowA, const ModelCatalogueRow& rowB) {
    // Presence is settled before `valueBefore` is consulted, so absent values stay last for
    // ascending and descending orders alike. With `std::greater`, 32000, none and 200000 come out
    // as 200000, 32000, none. Equal or doubly absent values must fall through to the tie-breaks,
    // or the comparison would not be a strict ordering.
    if (a && !b) return true;
    if (!a && b) return false;
    if (a && b && *a != *b) return valueBefore(*a, *b);
    return tieBreakBefore(rowA, rowB);
}

// Tests only flags that `row` has set, so a filter can never disagree with the row's own state.
// The final return is reached only by a value outside the enumeration.
bool passes(const ModelCatalogueRow& row, ModelCatalogueFilter filter) {
    switch (filter) {
        case ModelCatalogueFilter::all: return true;
        case ModelCatalogueFilter::installed: return row.isInstalled;
        case ModelCatalogueFilter::canInstall: return row.canInstall;
        case ModelCatalogueFilter::downloads: return row.isDownloading;
    }
    return false;
}

// Folds the query first, then splits it, so "Café  Mini" gives "cafe" and "mini". Runs of
// whitespace yield no empty terms, and a blank query yields no terms at all, which `visibleRows`
// takes as no search.
std::vector<std::string> searchTerms(std::string_view query) {
    const std::u32string scalars = unicodeScalars(ModelCataloguePresentation::searchFolded(query)).value_or(std::u32string());
    std::vector<std::string> terms;
    std::u32string current;
    for (const char32_t scalar : scalars) {
        if (isWhitespaceOrNewline(scalar)) {
            if (!current.empty()) terms.push_back(utf8FromScalars(current));
            current.clear();
        } else {
            current.push_back(scalar);
        }
    }
    // The last word has no whitespace after it, so it is added here.
    if (!current.empty()) terms.push_back(utf8FromScalars(current));
    return terms;
}

}  // namespace

// A model counts as pinned only with a revision of 40 hexadecimal digits and at least one file,
// each with a path, a size of one byte or more and a full SHA-256 digest of 64 digits. One bad
// file disqualifies the whole model. Any ".." in a path is refused, even inside a name such as
// "a..b". `row` requires this before it shows a storage size or allows an install.
bool ModelCataloguePresentation::hasImmutableManifest(const CuratedModel& model) {
    if (!model.revision || !isHexadecimal(*model.revision, 40) || model.files.empty()) return false;
    return std::all_of(model.files.begin(), model.files.end(), [](const CuratedModelFile& file) {
        return !file.path.empty() && file.path.find("..") == std::string::npos && file.sizeBytes >= 1 &&
               isHexadecimal(file.sha256, 64);
    });
}

// Below 1000 the count is shown whole; 128000 becomes "128K" and 1500000 becomes "1.5M". The
// division is done in floating point so that the fraction survives.
std::string ModelCataloguePresentation::compactTokenCount(std::int64_t tokens) {
    if (tokens < 1000) return ModelCatalogueFormat::wholeNumber(tokens);
    if (tokens < 1000000) return ModelCatalogueFormat::upToOneFractionDigit(static_cast<double>(tokens) / 1000.0) + "K";
    return ModelCatalogueFormat::upToOneFractionDigit(static_cast<double>(tokens) / 1000000.0) + "M";
}

// Gives the form in which names and queries are compared: decompose, drop marks, fold case,
// recompose. The marks can be dropped only after decomposition, since "é" is one scalar until it
// is split into "e" and U+0301.
std::string ModelCataloguePresentation::searchFolded(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // Without the normalizers, search still ignores case but no longer ignores diacritics.
    if (U_FAILURE(status)) return caseFolded(text);
    const icu::UnicodeString decomposed =
        nfd->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))), status);
    // Diacritics are the combining marks left after the decomposition.
    icu::UnicodeString stripped;
    // The index counts UTF-16 units while the loop reads whole scalars, so it advances by two for
    // a scalar outside the basic plane; a step of one would land inside a surrogate pair.
    for (int32_t index = 0; index < decomposed.length();) {
        const UChar32 scalar = decomposed.char32At(index);
        // Only non-spacing marks go. Spacing marks, which carry vowels in several scripts, are
        // kept.
        if (u_charType(scalar) != U_NON_SPACING_MARK) stripped.append(scalar);
        index += U16_LENGTH(scalar);
    }
    stripped.foldCase(U_FOLD_CASE_DEFAULT);
    const icu::UnicodeString composed = nfc->normalize(stripped, status);
    std::string result;
    return (U_FAILURE(status) ? stripped : composed).toUTF8String(result);
}

// Everything is derived from the arguments, so equal inputs give equal rows, and the list model
// relies on that to skip needless resets. The status text follows a fixed precedence: queued, then
// removing, then the library's state.
ModelCatalogueRow ModelCataloguePresentation::row(const CuratedModel& model, int catalogueIndex,
                                                  const LocalModelState& state, const RowContext& context,
                                                  std::int64_t localMemoryBudgetGiB) {
    ModelCatalogueRow row;
    row.id = model.id;
    row.catalogueIndex = catalogueIndex;
    row.name = model.displayName;
    row.publisher = model.publisher;
    row.repository = model.repository;

    row.localBudgetRequirementGiB = model.localBudgetRequirementGiB();
    row.minimumInstallBudgetGiB = model.minimumLocalBudgetGiB();
    const bool established = row.minimumInstallBudgetGiB.has_value();
    // The comparison is strict: with a requirement of 12, a budget of 12 does not fit and 13 does.
    const bool fits = established && *row.localBudgetRequirementGiB < localMemoryBudgetGiB;
    row.localBudgetLabel =
        established ? ModelCatalogueFormat::wholeNumber(*row.minimumInstallBudgetGiB) + " GiB" : "Not established";

    const bool manifest = hasImmutableManifest(model);
    // Sizes are summed only for a complete manifest, where each is at least 1, so a total is
    // positive and the cast to unsigned below loses nothing.
    if (manifest) row.storageBytes = storageSum(model);
    row.storageLabel = row.storageBytes
                           ? ModelCatalogueFormat::storageSize(static_cast<std::uint64_t>(*row.storageBytes))
                           : "Not specified";

    // An absent position and one of zero or less both mean not queued.
    const bool queued = context.queuePosition && *context.queuePosition > 0;
    const bool transfer = isTransfer(state.kind);
    // The fraction is trusted only during a transfer and only if finite. NaN or infinity leads to
    // "Progress unavailable" and no progress value, while 1.3 is clamped to 1 and -0.2 to 0.
    const bool finite = transfer && std::isfinite(state.fraction);
    const double clamped = finite ? std::clamp(state.fraction, 0.0, 1.0) : 0;
    const std::string percentText = finite ? ModelCatalogueFormat::percent(clamped) : std::string();
    const std::string retained = finite ? "Retained at " + percentText : "Progress unavailable";
    const bool blocked = model.eligibility == CuratedModel::Eligibility::blockedPendingImmutableEvidence;
    // Sets the three status fields together, so no branch can leave a label with another state's
    // detail or tone.
    const auto status = [&row](std::string label, std::string detail, ModelCatalogueStatusTone tone) {
        row.statusLabel = std::move(label);
        row.statusDetail = std::move(detail);
        row.statusTone = tone;
    };
    using Tone = ModelCatalogueStatusTone;
    // A queued model may also be paused or failed underneath; its place in the queue hides that
    // state.
    if (queued) {
        status("Queued " + std::to_string(*context.queuePosition), "Waiting for the current download.", Tone::activity);
    } else if (context.isRemoving) {
        status("Removing", "Removing managed model files\u2026", Tone::activity);
    } else {
        switch (state.kind) {
            case Kind::downloading:
                status(stageLabel(context.stage), finite ? percentText : "Progress unavailable", Tone::activity);
                break;
            case Kind::waitingForNetwork: status("Waiting for network", retained, Tone::warning); break;
            case Kind::retryScheduled: status("Retry scheduled", retained, Tone::warning); break;
            case Kind::paused: status("Paused", retained, Tone::neutral); break;
            case Kind::failed:
                status("Installation failed", "Open details for the error and recovery options.", Tone::error);
                break;
            case Kind::notInstalled:
                // The checks run from what the user cannot change to what they can: a missing
                // manifest or a blocked model is reported before any budget shortfall, so nobody
                // is told to raise a budget that would not help.
                if (!manifest) {
                    status("Manifest required", "A verified immutable manifest is required.", Tone::neutral);
                } else if (blocked) {
                    status("Download review", "This model is not available for installation.", Tone::warning);
                } else if (!established) {
                    status("Budget unavailable", "A supported Local budget requirement is not established.", Tone::warning);
                } else if (fits) {
                    status("Available to install", "Review licence and authorize download in details.", Tone::success);
                } else {
                    status("More Local budget needed",
                           "Needs at least " + ModelCatalogueFormat::wholeNumber(*row.minimumInstallBudgetGiB) +
                               " GiB configured Local budget.",
                           Tone::warning);
                }
                break;
            case Kind::installed:
                if (context.isDisabled) {
                    status("Installed \u00B7 Disabled", "Enable in Settings to use this model.", Tone::neutral);
                } else {
                    status("Installed", "Ready to use; every file matches the catalogue.", Tone::success);
                }
                break;
        }
    }

    // Taken from the state and not from the status text, so a model being removed still passes the
    // installed filter until its state changes.
    row.isInstalled = state.kind == Kind::installed;
    row.isDownloading = transfer || queued;
    // A queued model shows no progress even if part of it was transferred earlier.
    if (!queued && finite) row.progress = clamped;
    // A failed install may be tried again, but under the same conditions as a first one. The
    // status of a failed model does not mention a budget that is too small; only this flag
    // reflects it.
    row.canInstall = (state.kind == Kind::failed || state.kind == Kind::notInstalled) && !queued && !context.isRemoving &&
                     !blocked && manifest && fits;

    row.supportedInputLabel = ModelCapabilityPresentation::supportedInputLabel(model);

    // A count of zero or less is treated like a missing one. The row's value then stays absent,
    // which puts the model last when sorting by context.
    if (model.contextWindowTokens && *model.contextWindowTokens > 0) {
        row.contextWindowTokens = model.contextWindowTokens;
        row.contextLabel = compactTokenCount(*model.contextWindowTokens);
        row.contextDetail = ModelCatalogueFormat::wholeNumber(*model.contextWindowTokens) + " tokens";
    } else {
        row.contextLabel = "Not specified";
        row.contextDetail = "Context window not specified";
    }

    if (context.isDefault) row.indicators.emplace_back("Default");
    if (context.isFallback) row.indicators.emplace_back("Fallback");
    if (context.isSelected) row.indicators.emplace_back("Selected");
    // An installed model that is neither queued nor being removed already says "Disabled" in its
    // status, so the indicator is left to the other states.
    if (context.isDisabled && state.kind != Kind::installed) row.indicators.emplace_back("Disabled");
    if (model.eligibility == CuratedModel::Eligibility::installableNonCommercialInternalCandidate) {
        row.indicators.emplace_back("Non-commercial");
    }
    return row;
}

// Builds one row per catalogue model, in catalogue order; the position becomes `catalogueIndex`,
// the first tie-break of each sort.
std::vector<ModelCatalogueRow> ModelCataloguePresentation::rows(const LocalModelLibrary& library,
                                                                std::int64_t localMemoryBudgetGiB) {
    std::vector<ModelCatalogueRow> rows;
    // No catalogue gives an empty table rather than an error.
    if (!library.catalogue()) return rows;
    const auto& models = library.catalogue()->models;
    // An optional without a value compares unequal to any string, so an unset default, fallback or
    // selection marks no model, not even one with an empty id.
    const auto matches = [](const std::optional<std::string>& id, const std::string& modelID) { return id == modelID; };
    for (std::size_t index = 0; index < models.size(); ++index) {
        const CuratedModel& model = models[index];
        RowContext context;
        context.queuePosition = library.queuePosition(model);
        // A model without an entry keeps an empty stage, which `stageLabel` shows as
        // "Downloading".
        if (const auto stage = library.installStageByModelID().find(model.id); stage != library.installStageByModelID().end()) {
            context.stage = stage->second;
        }
        context.isDisabled = library.disabledModelIDs().contains(model.id);
        context.isRemoving = matches(library.operationModelID(), model.id);
        context.isSelected = matches(library.selectedModelID(), model.id);
        context.isDefault = matches(library.preferredSessionModelID(), model.id);
        context.isFallback = matches(library.protectedFallbackModelID(), model.id);
        rows.push_back(row(model, static_cast<int>(index), library.state(model.id), context, localMemoryBudgetGiB));
    }
    return rows;
}

// Takes the rows by value because it erases and reorders them in place; a caller that still needs
// the full list must pass a copy.
std::vector<ModelCatalogueRow> ModelCataloguePresentation::visibleRows(std::vector<ModelCatalogueRow> rows,
                                                                       std::string_view query,
                                                                       ModelCatalogueFilter filter,
                                                                       ModelCatalogueSort sort) {
    const std::vector<std::string> terms = searchTerms(query);
    std::erase_if(rows, [&](const ModelCatalogueRow& row) {
        // The cheap flag test comes first, so text is folded only for rows that pass the filter.
        if (!passes(row, filter)) return true;
        if (terms.empty()) return false;
        // Decomposed on both sides, so canonically equivalent sequences match.
        const std::string searchable = canonicalDecomposition(
            searchFolded(row.name + " " + row.publisher + " " + row.repository + " " + row.supportedInputLabel));
        // Every term must occur somewhere, but in any field and any order: "mini acme" finds a
        // model named "Mini" from publisher "Acme". Terms match inside words too.
        return !std::all_of(terms.begin(), terms.end(), [&](const std::string& term) {
            return searchable.find(canonicalDecomposition(term)) != std::string::npos;
        });
    });
    const auto before = [sort](const ModelCatalogueRow& a, const ModelCatalogueRow& b) {
        switch (sort) {
            case ModelCatalogueSort::catalogue: break;
            // Names that differ only in case or diacritics are equal here and fall to the
            // tie-breaks. The order is by scalar value, not by a locale's rules, so "model 10"
            // comes before "model 2".
            case ModelCatalogueSort::name: {
                const std::u32string nameA = composedScalars(searchFolded(a.name));
                const std::u32string nameB = composedScalars(searchFolded(b.name));
                if (nameA != nameB) return nameA < nameB;
                break;
            }
            // Smallest budget first, and models without an established one last.
            case ModelCatalogueSort::localBudget:
                return optionalBefore(a.minimumInstallBudgetGiB, b.minimumInstallBudgetGiB, std::less<>(), a, b);
            // Largest context window first, and unspecified ones still last.
            case ModelCatalogueSort::context:
                return optionalBefore(a.contextWindowTokens, b.contextWindowTokens, std::greater<>(), a, b);
        }
        return tieBreakBefore(a, b);
    };
    // Stability decides only between rows with the same index and id, which keep the order they
    // came in.
    std::stable_sort(rows.begin(), rows.end(), before);
    return rows;
}

}  // namespace ploven
