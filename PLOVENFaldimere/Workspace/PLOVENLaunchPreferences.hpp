#pragma once

// What the application shows when it starts: the desktop companion or the session window, kept in the
// user defaults. Every write stores the value; observers hear only of real changes.

#include <QObject>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace ploven {

class UserDefaults;

enum class PLOVENLaunchDestination { companion, sessionWindow };

inline constexpr std::array<PLOVENLaunchDestination, 2> allLaunchDestinations{PLOVENLaunchDestination::companion,
                                                                               PLOVENLaunchDestination::sessionWindow};
std::string_view rawValue(PLOVENLaunchDestination destination);
std::optional<PLOVENLaunchDestination> launchDestinationFromRawValue(std::string_view raw);

class PLOVENLaunchPreferences final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString destination READ destinationText WRITE setDestinationText NOTIFY destinationChanged)

public:
    static constexpr std::string_view key = "ploven.faldimere.launchDestination";

    // Reads the stored choice; an unknown stored text is repaired to "sessionWindow" at once. The
    // store must outlive the preferences.
    explicit PLOVENLaunchPreferences(UserDefaults& defaults, QObject* parent = nullptr);

    PLOVENLaunchDestination destination() const { return destination_; }
    void setDestination(PLOVENLaunchDestination destination);

    QString destinationText() const { return QString::fromUtf8(rawValue(destination_).data()); }
    void setDestinationText(const QString& raw);

signals:
    void destinationChanged();

private:
    UserDefaults& defaults_;
    PLOVENLaunchDestination destination_ = PLOVENLaunchDestination::sessionWindow;
};

}  // namespace ploven
