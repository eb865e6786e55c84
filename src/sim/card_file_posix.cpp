// Saving a card image on POSIX systems: through symbolic links, a temporary of its own beside
// the target, the old file's mode, then an atomic rename; and forcing it to the disk (fsync of
// the file and of its folder).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "sim/card.h"
#include "sim/errno_text.h"

namespace torven::sim {

namespace {

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path finally names: symbolic links followed (also a dangling last one, whose
// target is then the file to create). The path itself when it is no link. 0, or the errno.
int FinalPath(std::string path, std::string& out) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            out = path;
            return 0;
        }
        std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0)
            return errno;
        if (static_cast<std::size_t>(n) >= buf.size())
            return ENAMETOOLONG;
        std::string target(buf.data(), static_cast<std::size_t>(n));
        path = !target.empty() && target.front() == '/' ? target : DirectoryOf(path) + "/" + target;
    }
    return ELOOP;
}

// False, with the errno's text for `what` in `error` (if any).
bool Failed(std::string* error, const std::string& what, int err) {
    if (error)
        *error = ErrnoText(what, err);
    return false;
}

}  // namespace

bool MifareCard::Save(const std::string& path, std::string* error) const {
    const auto fail = [&](const std::string& what, int err) { return Failed(error, what, err); };
    // Through a link, the file it points to is replaced; the link stays.
    std::string target;
    if (const int err = FinalPath(path, target); err != 0)
        return fail(path, err);
    const std::string name = path == target ? path : path + " -> " + target;
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    // A temporary of our own beside the target: created new, never an existing file.
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = target + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100))
            return fail(name, errno);
    }
    const auto discard = [&](int err) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temp.c_str());
        return fail(name, err);
    };
    if (existed) {
        // Owner (where allowed) and mode of the file it replaces.
        [[maybe_unused]] const int ignored = ::fchown(fd, old.st_uid, old.st_gid);
        if (::fchmod(fd, old.st_mode & 07777) != 0)
            return discard(errno);
    }
    const CardDump dump = Dump();
    std::size_t done = 0;
    while (done < dump.size()) {
        const ssize_t n = ::write(fd, dump.data() + done, dump.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return discard(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return discard(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(name, err);
    }
    return true;
}

bool MifareCard::Sync(const std::string& path, std::string* error) {
    const auto fail = [&](const std::string& what, int err) { return Failed(error, what, err); };
    std::string target;
    if (const int err = FinalPath(path, target); err != 0)
        return fail(path, err);
    // The file's bytes, then its name: the name is durable once the folder is.
    for (const auto& [name, flags] :
         {std::pair{target, O_RDONLY | O_CLOEXEC},
          std::pair{DirectoryOf(target), O_RDONLY | O_DIRECTORY | O_CLOEXEC}}) {
        const int fd = ::open(name.c_str(), flags);
        if (fd < 0)
            return fail(name, errno);
        const int synced = ::fsync(fd);
        const int err = errno;
        ::close(fd);
        if (synced != 0)
            return fail(name, err);
    }
    return true;
}

}  // namespace torven::sim
