// Shared pieces of the window tests: a temporary home and configuration folder, the settings file
// in it, and the recording beeper and error box that stand in for the loudspeaker and the modal
// loop.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

#include "app/beep.h"

namespace torven::test {

// HOME, XDG_CONFIG_HOME and XDG_CONFIG_DIRS point into a fresh temporary folder for the lifetime
// of the object; the user's own settings are never touched.
class TempConfig {
  public:
    TempConfig() {
        QDir(dir_.path()).mkpath(QStringLiteral("home/.config"));
        QDir(dir_.path()).mkpath(QStringLiteral("xdg-system"));
        qputenv("HOME", Home().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", ConfigHome().toLocal8Bit());
        qputenv("XDG_CONFIG_DIRS", SystemDir().toLocal8Bit());
    }

    QString Home() const { return dir_.path() + QStringLiteral("/home"); }
    QString ConfigHome() const { return Home() + QStringLiteral("/.config"); }
    QString SystemDir() const { return dir_.path() + QStringLiteral("/xdg-system"); }
    QString UserFile() const { return ConfigHome() + QStringLiteral("/MALDO/TORVEN_Test.conf"); }
    QString SystemFile() const { return SystemDir() + QStringLiteral("/MALDO/TORVEN_Test.conf"); }

    static void Write(const QString& path, const QByteArray& content) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(content);
    }
    void WriteUser(const QByteArray& content) const { Write(UserFile(), content); }

    static QByteArray Read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

  private:
    QTemporaryDir dir_;
};

struct BeepRecord {
    unsigned frequencyHz = 0;
    unsigned durationMs = 0;
    bool windowEnabled = false;  // the window's state while the beep sounded
};

struct ErrorBoxRecord {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool windowEnabled = false;  // the window's state while the box showed
};

// Records the beeps instead of sounding them.
class RecordingBeeper final : public Beeper {
  public:
    RecordingBeeper(std::shared_ptr<std::vector<BeepRecord>> log,
                    std::function<bool()> windowEnabled)
        : log_(std::move(log)), windowEnabled_(std::move(windowEnabled)) {}
    void Beep(unsigned frequencyHz, unsigned durationMs) override {
        log_->push_back({frequencyHz, durationMs, windowEnabled_ ? windowEnabled_() : false});
    }

  private:
    std::shared_ptr<std::vector<BeepRecord>> log_;
    std::function<bool()> windowEnabled_;
};

}  // namespace torven::test
