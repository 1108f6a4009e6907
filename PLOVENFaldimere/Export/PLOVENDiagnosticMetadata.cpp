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
    if (product.isEmpty()) return kernel.toStdString();
    return (product + QStringLiteral("; ") + kernel).toStdString();
}

}  // namespace

PLOVENDiagnosticMetadata PLOVENDiagnosticMetadata::current(const Date& generatedAt, const PLOVENBundleInfo& bundle) {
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

Json PLOVENDiagnosticMetadata::toJson() const {
    Json json = Json::object();
    json["applicationName"] = applicationName;
    json["applicationVersion"] = applicationVersion;
    json["applicationBuild"] = applicationBuild;
    json["operatingSystemVersion"] = operatingSystemVersion;
    json["architecture"] = architecture;
    json["runtimeProtocolVersion"] = runtimeProtocolVersion;
    json["sessionModelVersion"] = sessionModelVersion;
    json["sessionSchemaVersion"] = sessionSchemaVersion;
    json["memoryPolicyVersion"] = memoryPolicyVersion;
    json["schedulerPolicyVersion"] = schedulerPolicyVersion;
    json["generatedAtUTC"] = generatedAtUTC;
    json["privacyBoundary"] = privacyBoundary;
    return json;
}

PLOVENDiagnosticMetadata PLOVENDiagnosticMetadata::fromJson(const Json& json) {
    if (!json.is_object()) throw std::invalid_argument("the metadata is not an object");
    return {
        .applicationName = diagnosticJSON::text(json, "applicationName"),
        .applicationVersion = diagnosticJSON::text(json, "applicationVersion"),
        .applicationBuild = diagnosticJSON::text(json, "applicationBuild"),
        .operatingSystemVersion = diagnosticJSON::text(json, "operatingSystemVersion"),
        .architecture = diagnosticJSON::text(json, "architecture"),
        .runtimeProtocolVersion = diagnosticJSON::integer(json, "runtimeProtocolVersion"),
        .sessionModelVersion = diagnosticJSON::text(json, "sessionModelVersion"),
        .sessionSchemaVersion = diagnosticJSON::integer(json, "sessionSchemaVersion"),
        .memoryPolicyVersion = diagnosticJSON::integer(json, "memoryPolicyVersion"),
        .schedulerPolicyVersion = diagnosticJSON::integer(json, "schedulerPolicyVersion"),
        .generatedAtUTC = diagnosticJSON::text(json, "generatedAtUTC"),
        .privacyBoundary = diagnosticJSON::text(json, "privacyBoundary"),
    };
}

}  // namespace ploven
