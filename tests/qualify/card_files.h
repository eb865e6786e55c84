// The card image files of the qualification tests.
#pragma once

#include <QDir>
#include <QString>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace torven::test {

// The card image files live in memory (/dev/shm where there is one): the simulated reader saves
// the card, flushed to disk, before it answers a command that changed it, and on a loaded machine a
// disk's flush can take longer than the 300 ms in which an answer must begin.
inline QString CardFolderTemplate() {
    return QDir(QStringLiteral("/dev/shm")).exists()
               ? QStringLiteral("/dev/shm/torven-qualify-XXXXXX")
               : QDir::tempPath() + "/torven-qualify-XXXXXX";
}

// A file's bytes; empty when it cannot be read.
inline std::string FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace torven::test
