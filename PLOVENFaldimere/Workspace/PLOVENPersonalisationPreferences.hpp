#pragma once

// The name by which the user wants PLOVEN to address them, kept in the user's defaults in its
// typing form. Whoever sends it to a model or shows it takes PLOVENUserFriendlyName::normalized of
// it. Main thread.

#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"

#include <QObject>

#include <string>
#include <string_view>

namespace ploven {

class PLOVENPersonalisationPreferences final : public QObject {
    Q_OBJECT

public:
    static constexpr std::string_view userFriendlyNameKey = "ploven.faldimere.personalisation.userFriendlyName";

    // The process-wide preferences over the standard defaults store; they live until the process ends.
    static PLOVENPersonalisationPreferences& shared();

    // Reads the stored name; writes nothing.
    explicit PLOVENPersonalisationPreferences(UserDefaults defaults, QObject* parent = nullptr);

    const std::string& storedName() const { return storedName_; }
    const std::string& friendlyName() const { return storedName_; }
    // Stores the typing form of `name` and writes it, also when it is unchanged or empty.
    void setFriendlyName(std::string_view name);
    // Forgets the name and removes its key.
    void reset();

signals:
    void friendlyNameChanged();

private:
    void setStoredName(std::string name);

    UserDefaults defaults_;
    std::string storedName_;
};

}  // namespace ploven
