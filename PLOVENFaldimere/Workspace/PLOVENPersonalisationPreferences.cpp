#include "PLOVENFaldimere/Workspace/PLOVENPersonalisationPreferences.hpp"

#include "PLOVENCore/SessionData/PLOVENUserFriendlyName.hpp"

#include <utility>

namespace ploven {

PLOVENPersonalisationPreferences& PLOVENPersonalisationPreferences::shared() {
    // Never destroyed: its store must not be written after the application's objects are gone.
    static auto* const instance = new PLOVENPersonalisationPreferences(UserDefaults::standard());
    return *instance;
}

PLOVENPersonalisationPreferences::PLOVENPersonalisationPreferences(UserDefaults defaults, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)),
      storedName_(PLOVENUserFriendlyName::draft(defaults_.string(userFriendlyNameKey).value_or(""))) {}

void PLOVENPersonalisationPreferences::setFriendlyName(std::string_view name) {
    std::string drafted = PLOVENUserFriendlyName::draft(name);
    defaults_.setString(userFriendlyNameKey, drafted);
    setStoredName(std::move(drafted));
}

void PLOVENPersonalisationPreferences::reset() {
    defaults_.remove(userFriendlyNameKey);
    setStoredName({});
}

void PLOVENPersonalisationPreferences::setStoredName(std::string name) {
    if (name == storedName_) return;
    storedName_ = std::move(name);
    emit friendlyNameChanged();
}

}  // namespace ploven
