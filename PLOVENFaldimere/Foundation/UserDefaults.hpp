#pragma once

// The application's user defaults on QSettings. Each value keeps its kind (Boolean, integer, number,
// text or data): a read of another kind, or of a value this store did not write, answers none, so the text
// "5" is no integer 5. The standard store lives in the configuration root; tests give their own file.
// Main thread (a QSettings object is not shared between threads); stores on the same file in one
// process see each other's writes at once, and every write or removal is announced to the observers of
// its file and key (UserDefaultsObservation).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QSettings;

namespace ploven {

class UserDefaults {
public:
    // "<configuration root>/PLOVEN/app.ploven.faldimere.conf", the application's defaults domain.
    static std::filesystem::path standardFile();
    static UserDefaults standard();

    explicit UserDefaults(const std::filesystem::path& file);
    UserDefaults(UserDefaults&&) noexcept;
    UserDefaults& operator=(UserDefaults&&) noexcept;
    ~UserDefaults();

    // The file it stores in; another store on it shares this one's writes.
    std::filesystem::path file() const;

    // Whether anything is stored under the key, of whatever kind.
    bool contains(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<std::vector<std::uint8_t>> data(std::string_view key) const;
    std::optional<std::vector<double>> numbers(std::string_view key) const;

    void setBoolean(std::string_view key, bool value);
    void setInteger(std::string_view key, std::int64_t value);
    void setNumber(std::string_view key, double value);
    void setString(std::string_view key, std::string_view value);
    void setData(std::string_view key, const std::vector<std::uint8_t>& value);
    // Finite numbers, each kept exactly.
    void setNumbers(std::string_view key, const std::vector<double>& value);
    void remove(std::string_view key);
    // Every stored value goes (the factory reset's removal of the whole domain).
    void removeAll();

    // Writes what has changed to the file now (QSettings also does so on its own, and when the store
    // goes away); false when the file could not be written.
    bool synchronize();

private:
    void announce(std::string_view key) const;

    std::unique_ptr<QSettings> settings_;
};

}  // namespace ploven
