/*
 * Collects facts about the running build and its system into one flat record and converts that
 * record to and from JSON. current() fills it from the bundle's values, Qt's system information
 * and the version constants of other components. toJSON and fromJSON share one field table, so
 * writing and reading use the same keys.
 */
#include "PLOVENFaldimere/Export/PLOVENDiagnosticMetadata.hpp"

#include "PLOVENCore/CoreDataSessionRepository/CoreDataSessionRepository.hpp"
#include "PLOVENCore/MemoryAdmission/LocalMemorySafetyManager.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestAdmissionScheduler.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"
#include "PLOVENFaldimere/Export/DiagnosticJSONFields.hpp"
#include "PLOVENFaldimere/Export/PLOVENSessionExportService.hpp"

#include <QString>
#include <QSysInfo>

namespace ploven {

namespace {

// Gives the fallback both for a missing key and for a value that is not a string. An empty string
// that is present is returned as it stands.
std::string bundleTextOr(const PLOVENBundleInfo& bundle, const std::string& key, std::string fallback) {
    const auto found = bundle.values.find(key);
    if (found == bundle.values.end()) return fallback;
    if (const auto* text = std::get_if<std::string>(&found->second)) return *text;
    return fallback;
}

// The distribution's own name for itself and the kernel it runs on, e.g. "Debian GNU/Linux 12
// (bookworm); Linux 6.1.0-18-amd64".
std::string operatingSystemDescription() {
    const QString product = QSysInfo::prettyProductName();
    const QString kernel = QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion();
    // Without a product name the kernel text stands alone, so the result does not begin with a
    // stray separator.
    if (product.isEmpty()) return kernel.toStdString();
    return (product + QStringLiteral("; ") + kernel).toStdString();
}

}  // namespace

PLOVENDiagnosticMetadata PLOVENDiagnosticMetadata::current(const Date& generatedAt, const PLOVENBundleInfo& bundle) {
    // Designated initializers must follow the declaration order of the struct. A member left out
    // here would silently keep its default, an empty text or zero.
    return {
        .applicationName = bundleTextOr(bundle, "CFBundleDisplayName", "PLOVEN Faldimere"),
        .applicationVersion = bundleTextOr(bundle, "CFBundleShortVersionString", "UNKNOWN"),
        .applicationBuild = bundleTextOr(bundle, "CFBundleVersion", "UNKNOWN"),
        .operatingSystemVersion = operatingSystemDescription(),
        // The architecture this build was compiled for, not a fixed one.
        .architecture = QSysInfo::buildCpuArchitecture().toStdString(),
        .runtimeProtocolVersion = RuntimeContract::protocolVersion,
        .sessionModelVersion = std::string(CoreDataSessionRepository::modelVersion),
        .sessionSchemaVersion = CoreDataSessionRepository::schemaVersion,
        .memoryPolicyVersion = LocalMemorySafetyManager::policyVersion,
        .schedulerPolicyVersion = LocalRequestAdmissionScheduler::policyVersion,
        .generatedAtUTC = PLOVENSessionExportService::utc(generatedAt),
        .privacyBoundary = std::string(noUserContent),
    };
}

// The quoted keys are the stored format and the member pointers only say where a value lives, so a
// member can be renamed freely but a key cannot. A new member needs an entry here as well;
// otherwise it is lost on a round trip, while operator== still compares it.
constexpr auto diagnosticMetadataFields = jsonFields(
    jsonField("applicationName", &PLOVENDiagnosticMetadata::applicationName),
    jsonField("applicationVersion", &PLOVENDiagnosticMetadata::applicationVersion),
    jsonField("applicationBuild", &PLOVENDiagnosticMetadata::applicationBuild),
    jsonField("operatingSystemVersion", &PLOVENDiagnosticMetadata::operatingSystemVersion),
    jsonField("architecture", &PLOVENDiagnosticMetadata::architecture),
    jsonCodedField<diagnosticJSON::IntegerCoder>("runtimeProtocolVersion",
                                                 &PLOVENDiagnosticMetadata::runtimeProtocolVersion),
    jsonField("sessionModelVersion", &PLOVENDiagnosticMetadata::sessionModelVersion),
    jsonCodedField<diagnosticJSON::IntegerCoder>("sessionSchemaVersion",
                                                 &PLOVENDiagnosticMetadata::sessionSchemaVersion),
    jsonCodedField<diagnosticJSON::IntegerCoder>("memoryPolicyVersion", &PLOVENDiagnosticMetadata::memoryPolicyVersion),
    jsonCodedField<diagnosticJSON::IntegerCoder>("schedulerPolicyVersion",
                                                 &PLOVENDiagnosticMetadata::schedulerPolicyVersion),
    jsonField("generatedAtUTC", &PLOVENDiagnosticMetadata::generatedAtUTC),
    jsonField("privacyBoundary", &PLOVENDiagnosticMetadata::privacyBoundary));

Json PLOVENDiagnosticMetadata::toJSON(JSONForm form) const { return diagnosticMetadataFields.encode(*this, form); }

PLOVENDiagnosticMetadata PLOVENDiagnosticMetadata::fromJSON(const Json& json, const JSONDecodingContext& context) {
    // The privacy boundary is taken over as plain text here; validateBundle is what compares it
    // with noUserContent after decoding.
    return diagnosticJSON::decode(diagnosticMetadataFields, json, context);
}

}  // namespace ploven
