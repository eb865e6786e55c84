// The settings file of Linux and other non-Windows systems: an INI file at
// $XDG_CONFIG_HOME/MALDO/TORVEN_Test.conf (~/.config when the variable is unset), written with
// owner-only permissions. Reading falls back to the system-wide files under $XDG_CONFIG_DIRS
// (/etc/xdg when unset) for every key the user's file does not hold. Nothing here reports a
// failure: a missing, unreadable or corrupt file gives the defaults, an unwritable one stores
// nothing. Keys are never written to any log.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <charconv>
#include <set>

#include "session/settings_store.h"
#include "serial/port.h"
#include "serial/text.h"

namespace torven {

namespace {

const QString kRelativePath = QStringLiteral("MALDO/TORVEN_Test.conf");
const QString kScanCommNo = QStringLiteral("ScanCommNo");

QString UserFile() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QLatin1Char('/') + kRelativePath;
}

QStringList SystemFiles() {
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/etc/xdg");
    QStringList files;
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            files << dir + QLatin1Char('/') + kRelativePath;
    }
    return files;
}

// The files settings are read from, in order: the user's, then the system's; those that are
// missing or cannot be read are passed over.
QStringList ReadableFiles() {
    QStringList files;
    for (const QString& file : QStringList{UserFile()} + SystemFiles()) {
        if (QFileInfo(file).isReadable())
            files << file;
    }
    return files;
}

// The value of `key` from the user's file, else from the first system file that holds it.
// Files that cannot be parsed are passed over.
std::optional<QString> ReadValue(const QString& key) {
    for (const QString& file : ReadableFiles()) {
        QSettings settings(file, QSettings::IniFormat);
        if (settings.status() != QSettings::NoError)
            continue;
        const QVariant value = settings.value(key);
        if (!value.isValid())
            continue;
        // A list ("a, b" in the file) is not a value of this store. A value written by this
        // process comes back as the type it was written with.
        if (value.typeId() == QMetaType::QStringList)
            return QString();
        return value.toString();
    }
    return std::nullopt;
}

// A decimal 32-bit integer with an optional "-" and nothing else.
std::optional<std::int32_t> ParseInt32(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
    if (ec != std::errc() || end != bytes.data() + bytes.size())
        return std::nullopt;
    return value;
}

// Writes `key` into the user's file (removes it there when `value` is not valid), creating the
// file and its folder for the owner only. False when nothing could be stored.
bool WriteValue(const QString& key, const QVariant& value) {
    const QString file = UserFile();
    const QString dir = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(dir))
        return false;
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!QFileInfo::exists(file)) {
        // Created empty with mode 0600 first, so the settings never exist readable by others;
        // the atomic save below keeps the permissions of the file it replaces.
        const mode_t old = ::umask(077);
        QFile create(file);
        const bool created = create.open(QIODevice::WriteOnly);
        ::umask(old);
        if (!created)
            return false;
    }
    bool stored = false;
    {
        QSettings settings(file, QSettings::IniFormat);
        if (settings.status() != QSettings::NoError || !settings.isWritable())
            return false;
        if (value.isValid())
            settings.setValue(key, value);
        else
            settings.remove(key);
        settings.sync();
        stored = settings.status() == QSettings::NoError;
    }
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    return stored;
}

class FileSettingsStore final : public SettingsStore {
  public:
    std::int32_t LoadCommPort() override {
        const auto text = ReadValue(kScanCommNo);
        if (!text)
            return kDefaultCommPort;
        return ParseInt32(*text).value_or(kDefaultCommPort);
    }

    void SaveCommPort(std::int32_t portNumber) override {
        WriteValue(kScanCommNo, QVariant(static_cast<int>(portNumber)));
    }

    std::string DevicePath(int number) override {
        const auto path = ReadValue(QStringLiteral("Ports/COM%1").arg(number));
        if (!path || path->isEmpty())
            return DefaultDevicePath(number);
        return path->toStdString();
    }

    bool SaveDevicePath(int number, const std::string& path) override {
        return WriteValue(QStringLiteral("Ports/COM%1").arg(number), QString::fromStdString(path));
    }

    std::vector<int> MappedPorts() override {
        std::set<int> numbers;
        for (const QString& file : ReadableFiles()) {
            QSettings settings(file, QSettings::IniFormat);
            if (settings.status() != QSettings::NoError)
                continue;
            settings.beginGroup(QStringLiteral("Ports"));
            for (const QString& key : settings.childKeys()) {
                if (const auto number = ComPortNumber(key.toStdString()))
                    numbers.insert(*number);
            }
        }
        return {numbers.begin(), numbers.end()};
    }

    bool RemoveDevicePath(int number) override {
        return WriteValue(QStringLiteral("Ports/COM%1").arg(number), QVariant());
    }

    std::string JournalFile() override {
        return ReadValue(QStringLiteral("Journal/File")).value_or(QString()).toStdString();
    }

    std::string KeyA() override { return Key(QStringLiteral("Keys/KeyA")); }
    std::string KeyB() override { return Key(QStringLiteral("Keys/KeyB")); }

  private:
    static std::string Key(const QString& name) {
        const auto key = ReadValue(name);
        return key ? key->toStdString() : std::string(kDefaultKey);
    }
};

}  // namespace

std::unique_ptr<SettingsStore> CreateSettingsStore() {
    return std::make_unique<FileSettingsStore>();
}

}  // namespace torven
