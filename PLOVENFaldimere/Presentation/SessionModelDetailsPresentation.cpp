/*
 * Turns audit records into the finished strings and links of the section, one row for each record
 * and in the same order. A row takes one of two shapes: with catalogue metadata it carries the
 * fact lines and links, without it the saved identity instead. Repository text enters the page
 * address only after the repository check, so a repository that fails it still shows its line but
 * gets no page link.
 */
#include "PLOVENFaldimere/Presentation/SessionModelDetailsPresentation.hpp"

#include "PLOVENCore/Catalogue/ModelHub.hpp"
#include "PLOVENFaldimere/Foundation/OpenableLinks.hpp"

namespace ploven {

namespace {

// Both halves of a repository id go through this test. The characters are compared as ASCII
// ranges, so the result doesn't depend on the locale, and the bytes of a multi-byte UTF-8 letter
// are refused.
bool isValidRepositoryPart(std::string_view part) {
    constexpr std::size_t maximumLength = 96;
    if (part.empty() || part.size() > maximumLength) return false;
    const auto isAlphanumeric = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    if (!isAlphanumeric(part.front())) return false;
    for (const char c : part) {
        if (!isAlphanumeric(c) && c != '.' && c != '_' && c != '-') return false;
    }
    return part.find("..") == std::string_view::npos && part.find("--") == std::string_view::npos;
}

}  // namespace

// Splits at the first slash only: in "a/b/c" the second part is "b/c", whose slash is then refused
// as a character.
bool SessionModelDetailsPresentation::isValidRepositoryID(std::string_view repository) {
    const std::size_t slash = repository.find('/');
    if (slash == std::string_view::npos) return false;
    return isValidRepositoryPart(repository.substr(0, slash)) && isValidRepositoryPart(repository.substr(slash + 1));
}

std::optional<std::string> SessionModelDetailsPresentation::modelPageURL(std::string_view repository) {
    if (!isValidRepositoryID(repository)) return std::nullopt;
    return "https://" + std::string(modelHubHost) + "/" + std::string(repository);
}

// Only exactly 1 takes the singular; 0 gives "0 saved requests".
std::string SessionModelDetailsPresentation::requestCountText(std::int64_t count) {
    return std::to_string(count) + " saved request" + (count == 1 ? "" : "s");
}

SessionModelDetailsPresentation SessionModelDetailsPresentation::of(const std::vector<SessionModelAuditRecord>& records) {
    SessionModelDetailsPresentation presentation;
    if (records.empty()) return presentation;
    presentation.title = "Models used in this Session (" + std::to_string(records.size()) + ")";
    for (const SessionModelAuditRecord& record : records) {
        Row row;
        row.accessibilityID = "session-model-" + record.modelID + "-" + record.revision;
        row.requestCountText = requestCountText(record.requestCount);
        if (const auto& metadata = record.metadata) {
            row.hasMetadata = true;
            row.displayName = metadata->displayName;
            row.publisherLine = "Third-party model \u00b7 Publisher: " + metadata->publisher;
            row.repositoryLine = "Repository: " + metadata->repository;
            row.revisionLine = "Immutable revision: " + metadata->revision;
            row.licenceLine = "Licence: " + metadata->licence;
            row.commercialUse = metadata->commercialUse;
            if (const auto page = modelPageURL(metadata->repository)) {
                row.modelPage = Link{"View model page on Hugging Face", *page, "session-model-page-" + record.modelID};
            }
            // The link's id carries its position in the catalogue's list, counted before
            // filtering: if the second of three links is left out, the others end in 0 and 2.
            for (std::size_t position = 0; position < metadata->termsLinks.size(); ++position) {
                const CuratedModelTermsLink& link = metadata->termsLinks[position];
                if (!isOpenableHttpsLink(link.url)) continue;
                row.termsLinks.push_back(
                    {link.label, link.url, "session-model-terms-" + record.modelID + "-" + std::to_string(position)});
            }
        } else {
            row.identity = record.modelID + " @ " + record.revision;
        }
        presentation.rows.push_back(std::move(row));
    }
    return presentation;
}

}  // namespace ploven
