#include "PLOVENFaldimere/Workspace/PLOVENLaunchPreferences.hpp"

#include "PLOVENFaldimere/Foundation/ObservableProperty.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"

namespace ploven {

std::string_view rawValue(PLOVENLaunchDestination destination) {
    return destination == PLOVENLaunchDestination::companion ? "companion" : "sessionWindow";
}

std::optional<PLOVENLaunchDestination> launchDestinationFromRawValue(std::string_view raw) {
    for (const auto destination : allLaunchDestinations) {
        if (rawValue(destination) == raw) return destination;
    }
    return std::nullopt;
}

PLOVENLaunchPreferences::PLOVENLaunchPreferences(UserDefaults& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults) {
    const auto stored = defaults_.string(key);
    if (!stored) return;
    destination_ = launchDestinationFromRawValue(*stored).value_or(PLOVENLaunchDestination::sessionWindow);
    if (*stored != rawValue(destination_)) defaults_.setString(key, rawValue(destination_));
}

void PLOVENLaunchPreferences::setDestination(PLOVENLaunchDestination destination) {
    defaults_.setString(key, rawValue(destination));
    assignIfChanged(destination_, destination, [this] { emit destinationChanged(); });
}

void PLOVENLaunchPreferences::setDestinationText(const QString& raw) {
    if (const auto destination = launchDestinationFromRawValue(raw.toStdString())) setDestination(*destination);
}

}  // namespace ploven
