/*
 * Builds display records of installed models from a library's catalogue and state map, and writes
 * byte counts as short texts. records walks the catalogue once and drops a model at the first test
 * it fails, so the result keeps catalogue order. formattedByteCount works on its own and shares no
 * state with it.
 */
#include "PLOVENFaldimere/Presentation/InstalledModelDisclosure.hpp"

#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"

#include <array>
#include <cstdio>
#include <limits>

namespace ploven {

std::string formattedByteCount(std::uint64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    }
    constexpr std::array units{"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // Each step moves up one unit: 1,572,864 bytes start as 1536 KB and become 1.5 MB. The index
    // test keeps units[unit] inside the array.
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    // Three significant digits at most, trailing zeros dropped: "1 KB", "1.5 MB", "12.3 GB", "512 GB".
    char text[32];
    std::snprintf(text, sizeof text, value < 10 ? "%.2f" : value < 100 ? "%.1f" : "%.0f", value);
    std::string number(text);
    // Zeros are stripped only after a decimal point. Without this test "500" would shrink to "5".
    if (number.find('.') != std::string::npos) {
        number.erase(number.find_last_not_of('0') + 1);
        if (number.back() == '.') number.pop_back();
    }
    return number + " " + units[unit];
}

std::vector<InstalledModelDisclosure> InstalledModelDisclosure::records(const LocalModelLibrary& library) {
    std::vector<InstalledModelDisclosure> records;
    if (!library.catalogue()) {
        return records;
    }
    for (const CuratedModel& model : library.catalogue()->models) {
        const auto state = library.states().find(model.id);
        // A model with no entry in the state map counts as not installed. The revision test also
        // makes the later dereference valid.
        if (state == library.states().end() || state->second != LocalModelState::installed || !model.revision) {
            continue;
        }
        const std::string page = std::string(hubWebBase) + model.repository;
        // With an empty repository the page would be just the base address, so that case is tested
        // apart from the link check.
        if (model.repository.empty() || !isOpenableHttpsLink(page)) {
            continue;
        }
        InstalledModelDisclosure record{
            .id = model.id,
            .displayName = model.displayName,
            .publisher = model.publisher,
            .repository = model.repository,
            .revision = *model.revision,
            .licence = model.licence,
            .commercialUse = model.commercialUse,
            .modelPage = page,
            .declaredInstalledBytes = LocalModelLibrary::declaredInstalledBytes(model),
            .isDefault = library.preferredSessionModelID() == model.id,
            .isProtectedFallback = library.protectedFallbackModelID() == model.id,
        };
        if (model.runtimeProfile) {
            record.validatedEnvelopeBytes = model.runtimeProfile->requiredBytes;
        }
        record.termsLinks = model.termsLinks.value_or(std::vector<CuratedModelTermsLink>{});
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace ploven
