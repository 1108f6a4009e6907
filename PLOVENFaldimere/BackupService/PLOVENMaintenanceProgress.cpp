/*
 * Maps maintenance operations and progress units to their names and back by position: an
 * enumerator's number is the index into a name array, and the reverse lookup casts the index it
 * finds back to the enumerator.
 */
#include "PLOVENFaldimere/BackupService/PLOVENMaintenanceProgress.hpp"

#include <array>

namespace ploven {

namespace {

// The order must follow the enum, and a new enumerator needs its entry here, as the index is used
// unchecked. For example, clearData is 6 and names[6] is "Clear local data".
constexpr std::array<std::string_view, 8> operationNames{"Data backup",  "Data restore",  "System Settings backup",
                                                         "System Settings restore", "Model backup", "Model restore",
                                                         "Clear local data", "Factory reset"};
constexpr std::array<std::string_view, 5> unitNames{"bytes", "files", "records", "models", "items"};

// The match is exact, so "files" gives index 1 while "Files" gives no value.
template <class E, std::size_t N>
std::optional<E> fromNames(const std::array<std::string_view, N>& names, std::string_view raw) {
    for (std::size_t index = 0; index < N; ++index) {
        if (names[index] == raw) return static_cast<E>(index);
    }
    return std::nullopt;
}

}  // namespace

std::string_view rawValue(PLOVENMaintenanceOperation operation) { return operationNames[static_cast<std::size_t>(operation)]; }

std::optional<PLOVENMaintenanceOperation> maintenanceOperation(std::string_view raw) {
    return fromNames<PLOVENMaintenanceOperation>(operationNames, raw);
}

std::string_view rawValue(PLOVENMaintenanceProgressUnit unit) { return unitNames[static_cast<std::size_t>(unit)]; }

std::optional<PLOVENMaintenanceProgressUnit> maintenanceProgressUnit(std::string_view raw) {
    return fromNames<PLOVENMaintenanceProgressUnit>(unitNames, raw);
}

}  // namespace ploven
