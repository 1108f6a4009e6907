/*
 * Holds the shortcuts in memory and mirrors each to the user defaults as a pair of entries: a
 * marker and the shortcut's JSON text as bytes. Construction loads the general shortcut, moves two
 * old defaults forward, then loads the direct one. Later changes go through the set overloads,
 * which update memory first and then write the pair, so load and persist must agree on the format.
 */
#include "PLOVENFaldimere/DesktopSession/CompanionShortcutStore.hpp"

#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"
#include "PLOVENFaldimere/Foundation/ObservableProperty.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"

namespace ploven {

namespace {

spdlog::logger& shortcutLog() {
    static const auto logger = applicationLogger("Shortcuts");
    return *logger;
}

}  // namespace

CompanionShortcutStore::CompanionShortcutStore(UserDefaults& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults) {
    shortcut_ = load(configuredKey, valueKey, CompanionShortcut::controlOptionC());
    // Load must come first, since the migrations compare its result. A stored Option-Return
    // becomes Control-Option-C here, so the next block finds nothing to change. The value is
    // written before the flag, and once the flag exists a user may choose Option-Return again and
    // keep it.
    if (!defaults_.contains(optionShiftCMigratedKey)) {
        if (shortcut_ == CompanionShortcut::optionReturn()) set(CompanionShortcut::controlOptionC());
        defaults_.setBoolean(optionShiftCMigratedKey, true);
    }
    if (!defaults_.contains(controlOptionCMigratedKey)) {
        if (shortcut_ == CompanionShortcut::optionShiftC()) set(CompanionShortcut::controlOptionC());
        defaults_.setBoolean(controlOptionCMigratedKey, true);
    }
    plovenDirectShortcut_ = load(directConfiguredKey, directValueKey, CompanionShortcut::controlOptionZero());
}

std::optional<CompanionShortcut> CompanionShortcutStore::load(std::string_view configured, std::string_view value,
                                                              CompanionShortcut fallback) const {
    // Three outcomes: no marker gives the fallback, a marker without a value gives none, and both
    // give the decoded value. A direct shortcut that was switched off therefore stays off after a
    // restart instead of returning to Control-Option-0.
    if (!defaults_.contains(configured)) return fallback;
    const auto data = defaults_.data(value);
    if (!data) {
        if (defaults_.contains(value)) shortcutLog().warn("A stored shortcut under {} is not data; it is ignored", value);
        return std::nullopt;
    }
    const auto decoded = CompanionShortcut::fromJSONText(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!decoded || !decoded->isValid()) {
        shortcutLog().warn("The stored shortcut under {} is not a valid shortcut; it is ignored", value);
        return std::nullopt;
    }
    return decoded;
}

void CompanionShortcutStore::setShortcutValue(std::optional<CompanionShortcut> value) {
    assignIfChanged(shortcut_, std::move(value), [this] { emit shortcutChanged(); });
}

void CompanionShortcutStore::setPlovenDirectShortcutValue(std::optional<CompanionShortcut> value) {
    assignIfChanged(plovenDirectShortcut_, std::move(value), [this] { emit plovenDirectShortcutChanged(); });
}

void CompanionShortcutStore::set(std::optional<CompanionShortcut> value) {
    if (value && !value->isValid()) value.reset();
    setShortcutValue(value);
    // Written even when the value in memory was already equal, so choosing the default also marks
    // it as explicitly set.
    persist(configuredKey, valueKey, value);
}

void CompanionShortcutStore::set(std::optional<CompanionShortcut> value, const CompanionShortcutTarget& target) {
    if (target.isGeneral()) {
        set(std::move(value));
        return;
    }
    // Every target that is not general shares this one direct slot, whichever character it names.
    if (value && !value->isValid()) value.reset();
    setPlovenDirectShortcutValue(value);
    persist(directConfiguredKey, directValueKey, value);
}

const std::optional<CompanionShortcut>& CompanionShortcutStore::value(const CompanionShortcutTarget& target) const {
    return target.isGeneral() ? shortcut_ : plovenDirectShortcut_;
}

void CompanionShortcutStore::persistDirect(const std::optional<CompanionShortcut>& value) {
    persist(directConfiguredKey, directValueKey, value);
}

void CompanionShortcutStore::persist(std::string_view configured, std::string_view valueKeyName,
                                     const std::optional<CompanionShortcut>& value) {
    defaults_.setBoolean(configured, true);
    if (!value) {
        // The marker stays while the value goes, which is how load recognises a shortcut that was
        // switched off.
        defaults_.remove(valueKeyName);
        return;
    }
    const std::string text = value->jsonText();
    defaults_.setData(valueKeyName, std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace ploven
