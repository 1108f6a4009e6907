#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"

#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaultsObservation.hpp"

#include <QByteArray>
#include <QLocale>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>

namespace ploven {

namespace {

// QSettings' files keep no kinds (an integer comes back as text), so each value is stored as
// "<kind>:<payload>": "boolean:true", "integer:-3", "number:0.5", "string:<text>", "data:<base64>",
// "numbers:1,0.5,-2".
constexpr std::string_view booleanKind = "boolean:";
constexpr std::string_view integerKind = "integer:";
constexpr std::string_view numberKind = "number:";
constexpr std::string_view stringKind = "string:";
constexpr std::string_view dataKind = "data:";
constexpr std::string_view numbersKind = "numbers:";

// QSettings reads a slash or a backslash in a key as a group separator: both are escaped, and so is
// the escape character.
QString settingsKey(std::string_view key) {
    QString escaped = QString::fromUtf8(key.data(), qsizetype(key.size()));
    escaped.replace(QLatin1Char('%'), QStringLiteral("%25"));
    escaped.replace(QLatin1Char('/'), QStringLiteral("%2F"));
    escaped.replace(QLatin1Char('\\'), QStringLiteral("%5C"));
    return escaped;
}

QString tagged(std::string_view kind, const QString& payload) {
    return QString::fromUtf8(kind.data(), qsizetype(kind.size())) + payload;
}

// The payload of the value stored under `key` when it is of `kind`.
std::optional<QString> payload(const QSettings& settings, std::string_view key, std::string_view kind) {
    const QVariant stored = settings.value(settingsKey(key));
    if (stored.typeId() != QMetaType::QString) return std::nullopt;
    const QString text = stored.toString();
    const QString prefix = QString::fromUtf8(kind.data(), qsizetype(kind.size()));
    if (!text.startsWith(prefix)) return std::nullopt;
    return text.mid(prefix.size());
}

// The file holds the user's preferences and the IDs of their conversations: the owner's alone, in a
// folder of the owner's alone, a file of an earlier version too. QSettings replaces the file keeping its
// mode but would create a missing one by the umask, so the file is made here first. A file that cannot
// be made is left to QSettings, whose writes then report it.
void protectFile(const std::filesystem::path& file) {
    if (file.has_parent_path()) {
        try {
            createDirectories(file.parent_path(), privateFolderMode);
        } catch (const std::exception&) {
            return;
        }
        ::chmod(file.parent_path().c_str(), privateFolderMode);
    }
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, privateFileMode);
    if (descriptor < 0) return;
    ::fchmod(descriptor, privateFileMode);
    ::close(descriptor);
}

}  // namespace

std::filesystem::path UserDefaults::standardFile() {
    return Locations::configRoot() / "PLOVEN" / "app.ploven.faldimere.conf";
}

UserDefaults UserDefaults::standard() { return UserDefaults(standardFile()); }

UserDefaults::UserDefaults(const std::filesystem::path& file) {
    protectFile(file);
    settings_ = std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat);
}

UserDefaults::UserDefaults(UserDefaults&&) noexcept = default;
UserDefaults& UserDefaults::operator=(UserDefaults&&) noexcept = default;
UserDefaults::~UserDefaults() = default;

std::filesystem::path UserDefaults::file() const { return settings_->fileName().toStdString(); }

bool UserDefaults::contains(std::string_view key) const {
    return !key.empty() && settings_->contains(settingsKey(key));
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
    const auto value = payload(*settings_, key, booleanKind);
    if (value == QStringLiteral("true")) return true;
    if (value == QStringLiteral("false")) return false;
    return std::nullopt;
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
    const auto value = payload(*settings_, key, integerKind);
    if (!value) return std::nullopt;
    bool valid = false;
    const qlonglong number = value->toLongLong(&valid);
    if (!valid) return std::nullopt;
    return std::int64_t(number);
}

std::optional<double> UserDefaults::number(std::string_view key) const {
    const auto value = payload(*settings_, key, numberKind);
    if (!value) return std::nullopt;
    bool valid = false;
    const double number = value->toDouble(&valid);
    if (!valid) return std::nullopt;
    return number;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    const auto value = payload(*settings_, key, stringKind);
    if (!value) return std::nullopt;
    return value->toStdString();
}

std::optional<std::vector<std::uint8_t>> UserDefaults::data(std::string_view key) const {
    const auto value = payload(*settings_, key, dataKind);
    if (!value) return std::nullopt;
    const QByteArray::FromBase64Result result =
        QByteArray::fromBase64Encoding(value->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return std::vector<std::uint8_t>(result.decoded.begin(), result.decoded.end());
}

std::optional<std::vector<double>> UserDefaults::numbers(std::string_view key) const {
    const auto value = payload(*settings_, key, numbersKind);
    if (!value) return std::nullopt;
    std::vector<double> numbers;
    if (value->isEmpty()) return numbers;
    for (const QString& element : value->split(QLatin1Char(','))) {
        bool valid = false;
        const double number = element.toDouble(&valid);
        if (!valid || !std::isfinite(number)) return std::nullopt;
        numbers.push_back(number);
    }
    return numbers;
}

void UserDefaults::setBoolean(std::string_view key, bool value) {
    settings_->setValue(settingsKey(key), tagged(booleanKind, value ? QStringLiteral("true") : QStringLiteral("false")));
    announce(key);
}

void UserDefaults::setInteger(std::string_view key, std::int64_t value) {
    settings_->setValue(settingsKey(key), tagged(integerKind, QString::number(qlonglong(value))));
    announce(key);
}

void UserDefaults::setNumber(std::string_view key, double value) {
    settings_->setValue(settingsKey(key), tagged(numberKind, QString::number(value, 'g', QLocale::FloatingPointShortest)));
    announce(key);
}

void UserDefaults::setString(std::string_view key, std::string_view value) {
    settings_->setValue(settingsKey(key), tagged(stringKind, QString::fromUtf8(value.data(), qsizetype(value.size()))));
    announce(key);
}

void UserDefaults::setData(std::string_view key, const std::vector<std::uint8_t>& value) {
    const QByteArray bytes(reinterpret_cast<const char*>(value.data()), qsizetype(value.size()));
    settings_->setValue(settingsKey(key), tagged(dataKind, QString::fromLatin1(bytes.toBase64())));
    announce(key);
}

void UserDefaults::setNumbers(std::string_view key, const std::vector<double>& value) {
    QStringList elements;
    for (const double number : value) elements.push_back(QString::number(number, 'g', QLocale::FloatingPointShortest));
    settings_->setValue(settingsKey(key), tagged(numbersKind, elements.join(QLatin1Char(','))));
    announce(key);
}

void UserDefaults::remove(std::string_view key) {
    if (key.empty()) return;  // QSettings would remove every key
    settings_->remove(settingsKey(key));
    announce(key);
}

void UserDefaults::announce(std::string_view key) const {
    emit UserDefaultsObservation::shared().keyChanged(UserDefaultsObservation::fileIdentity(file()),
                                                      QString::fromUtf8(key.data(), qsizetype(key.size())));
}

void UserDefaults::removeAll() { settings_->clear(); }

bool UserDefaults::synchronize() {
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

}  // namespace ploven
