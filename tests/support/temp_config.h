// A temporary home and configuration folder, and the settings file in it: HOME, XDG_CONFIG_HOME
// and XDG_CONFIG_DIRS point into a fresh temporary folder for the lifetime of the object, so the
// user's own settings are never touched.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

namespace torven::test {

class TempConfig {
  public:
    TempConfig() {
        QDir(dir_.path()).mkpath(QStringLiteral("home/.config"));
        QDir(dir_.path()).mkpath(QStringLiteral("xdg-system"));
        qputenv("HOME", Home().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", ConfigHome().toLocal8Bit());
        qputenv("XDG_CONFIG_DIRS", SystemDir().toLocal8Bit());
    }

    QString Root() const { return dir_.path(); }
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

}  // namespace torven::test
