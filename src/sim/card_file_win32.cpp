// Saving a card image on Windows: a temporary beside the file, then renamed into place.
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "sim/card.h"
#include "sim/errno_text.h"

namespace torven::sim {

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
        out.close();
        if (!out) {
            if (error)
                *error = temp + ": the card image could not be written";
            std::remove(temp.c_str());
            return false;
        }
    }
    std::remove(path.c_str());
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        if (error)
            *error = ErrnoText(path);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace torven::sim
