// Durable files on POSIX systems: write and fsync a file beside the target, rename it into place,
// fsync the folder (a rename is on the disk only once its folder is).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "qualify/durable_file.h"

namespace torven::qualify {
namespace {

std::string Why(std::string what, int err) {
    // Built by appending: a literal plus a temporary string draws a false -Wrestrict from GCC 12.
    what.append(": ").append(std::strerror(err));
    return what;
}

std::optional<std::string> SyncFolderOf(const std::string& file) {
    const std::filesystem::path parent = std::filesystem::path(file).parent_path();
    const std::string folder = (parent.empty() ? std::filesystem::path(".") : parent).string();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Why(std::string("cannot open the folder ").append(folder), errno);
    const int synced = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (synced != 0)
        return Why(std::string("cannot flush the folder ").append(folder), err);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ReplaceDurably(const std::string& file, const std::string& bytes) {
    const std::string temporary = file + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return Why("cannot write " + temporary, errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(temporary.c_str());
            return Why("cannot write " + temporary, err);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return Why("cannot flush " + temporary, err);
    }
    ::close(fd);
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int err = errno;
        ::unlink(temporary.c_str());
        return Why("cannot rename " + temporary + " to " + file, err);
    }
    return SyncFolderOf(file);
}

std::optional<std::string> RemoveDurably(const std::string& file) {
    if (::unlink(file.c_str()) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        return Why("cannot remove " + file, errno);
    }
    return SyncFolderOf(file);
}

}  // namespace torven::qualify
