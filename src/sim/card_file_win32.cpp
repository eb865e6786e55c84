// Saving a card image on Windows: a temporary beside the file, then renamed into place; and
// forcing it to the disk (FlushFileBuffers).
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "sim/card.h"
#include "sim/errno_text.h"

namespace torven::sim {

// Returns false when a step fails, with the reason in error unless that is null. The image goes
// whole into path + ".tmp" first, so a failed write leaves the file at path as it was.
bool MifareCard::Save(const std::string& path, std::string* error) const {
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out.is_open()) {
            if (error)
                *error = ErrnoText(temp);
            return false;
        }
        const CardDump dump = Dump();
        out.write(reinterpret_cast<const char*>(dump.data()),
                  static_cast<std::streamsize>(dump.size()));
        // Closing writes out what the stream still buffers, so a full disk shows in the test
        // below. Windows would also refuse to remove or rename the file while the stream holds it
        // open.
        out.close();
        if (!out) {
            if (error)
                *error = temp + ": the card image could not be written";
            std::remove(temp.c_str());
            return false;
        }
    }
    // On Windows std::rename does not replace an existing file. The result is ignored, as there
    // may be no old file.
    std::remove(path.c_str());
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        if (error)
            *error = ErrnoText(path);
        // Comes after ErrnoText, since this call may change errno.
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

bool MifareCard::Sync(const std::string& path, std::string* error) {
    // FlushFileBuffers needs a handle with write access; OPEN_EXISTING creates nothing when the
    // file is missing.
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool flushed = file != INVALID_HANDLE_VALUE && ::FlushFileBuffers(file);
    if (file != INVALID_HANDLE_VALUE)
        ::CloseHandle(file);
    if (!flushed && error)
        *error = path + ": the card image could not be flushed to the disk";
    return flushed;
}

}  // namespace torven::sim
