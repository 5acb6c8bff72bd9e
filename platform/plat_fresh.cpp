// plat_fresh.cpp — whole files put in place by a fresh name (see api/plat_fresh.h).
#include "plat_fresh_priv.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Builds a file or link under a fresh name in the destination's own directory and then renames it
// into place, so the destination never shows half-written content. A caller creates the fresh
// file, writes through its descriptor and hands both to the commit, which syncs, closes, places
// and, if asked, flushes the directory. The copy at the end takes the same path to give a file a
// new inode. Failures come back as -1 with errno set, except from the commit, which returns the
// negated errno.
int (*plat_fresh_noreplace_call)(const char* from, const char* to) = nullptr;
int (*plat_fresh_link_call)(const char* from, const char* to) = nullptr;

namespace {

constexpr int LINK_TRIES = 100;   // fresh names tried before giving up on a link

// Six letters or digits, different on every call (the random bytes, or where
// the system has none a counter mixed with the clock).
std::string random6()
{
    static const char ALNUM[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char b[6];
    if (::getrandom(b, sizeof b, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof b)) {
        static std::atomic<unsigned long> serial{0};
        struct timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        unsigned long x = static_cast<unsigned long>(ts.tv_nsec) ^ (serial.fetch_add(1) * 2654435761UL) ^
                          static_cast<unsigned long>(::getpid());
        for (auto& c : b) {
            c = static_cast<unsigned char>(x);
            x = x * 6364136223846793005UL + 1442695040888963407UL;
            x ^= x >> 29;
        }
    }
    std::string s(6, 'a');
    // The modulo keeps the index off the string's closing NUL: a byte of 75 gives 75 % 62 = 13,
    // the letter n.
    for (size_t i = 0; i < 6; ++i) s[i] = ALNUM[b[i] % 62];
    return s;
}

int noreplace(const char* from, const char* to)
{
    if (plat_fresh_noreplace_call) return plat_fresh_noreplace_call(from, to);
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int hardlink(const char* from, const char* to)
{
    if (plat_fresh_link_call) return plat_fresh_link_call(from, to);
    return ::link(from, to);
}

}  // namespace

// Path "/d/a" with tag "-t" and random "XXXXXX" gives "/d/.a-tXXXXXX". Staying in the same
// directory keeps the later rename within one directory.
std::string plat_fresh_beside(const std::string& path, const std::string& tag, const std::string& random)
{
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, start) + "." + path.substr(start) + tag + random;
}

int plat_fresh_create(const std::string& dest, const char* tag, int mode, int extra_flags, std::string* name)
{
    *name = plat_fresh_beside(dest, tag, "XXXXXX");
    // Overwrites the six X in place, which is why the random part must come last in the name.
    const int fd = ::mkostemp(name->data(), O_CLOEXEC | (extra_flags & O_APPEND));
    if (fd < 0) {
        name->clear();
        return -1;
    }
    // mkostemp creates the file as 0600; fchmod sets the wanted mode exactly, without the umask
    // taking bits away.
    if (::fchmod(fd, static_cast<mode_t>(mode) & 07777) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(name->c_str());
        name->clear();
        errno = e;
        return -1;
    }
    return fd;
}

int plat_fresh_link(const std::string& target, const std::string& beside, const char* tag, std::string* name)
{
    for (int i = 0; i < LINK_TRIES; ++i) {
        std::string cand = plat_fresh_beside(beside, tag, random6());
        if (hardlink(target.c_str(), cand.c_str()) == 0) {
            *name = std::move(cand);
            return 0;
        }
        // Only a taken name is worth another try; other errors would meet the next name too.
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

int plat_fresh_place(const std::string& from, const std::string& to, bool no_replace)
{
    if (!no_replace) return ::rename(from.c_str(), to.c_str());
    if (noreplace(from.c_str(), to.c_str()) == 0) return 0;
    // These three mean the flag is not supported. Anything else, such as EEXIST for a taken
    // destination, is the real answer and goes to the caller.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    // No such rename on this file system: a second name at `to` (link never
    // replaces an entry), then the first name goes.
    if (hardlink(from.c_str(), to.c_str()) != 0) return -1;
    ::unlink(from.c_str());
    return 0;
}

int plat_fresh_flush_dir(const std::string& file)
{
    const size_t slash = file.rfind('/');
    // "a" gives ".", "/a" gives "/" and "/d/a" gives "/d".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int r = ::fsync(fd);
    const int e = errno;
    ::close(fd);
    errno = e;
    return r == 0 ? 0 : -1;
}

// Takes over fd and closes it on success and failure alike; a negative fd means there is no
// content to sync, as with a fresh link.
int plat_fresh_commit(int fd, const std::string& fresh, const std::string& dest, bool no_replace, bool flush_dir)
{
    int e = 0;
    if (fd >= 0) {
        // The content must reach the disk before the rename, or a crash could leave the final name
        // on an incomplete file.
        if (::fsync(fd) != 0) e = errno;
        if (::close(fd) != 0 && e == 0) e = errno;
    }
    if (e == 0 && plat_fresh_place(fresh, dest, no_replace) != 0) e = errno;
    if (e != 0) {
        ::unlink(fresh.c_str());
        return -e;
    }
    // An error from here comes after the placing: the destination already holds the new file.
    if (flush_dir && plat_fresh_flush_dir(dest) != 0) return -errno;
    return 0;
}

// The rename swaps only this path's entry, so other hard links to the old inode keep the old file.
// With empty set, the new file has the mode but no content.
int plat_fresh_own_copy(const std::string& path, const struct stat& st, bool empty)
{
    std::string fresh;
    const int out = plat_fresh_create(path, PLAT_FRESH_NEW, static_cast<int>(st.st_mode & 07777), 0, &fresh);
    if (out < 0) return -1;
    bool ok = true;
    if (!empty) {
        // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging on a
        // FIFO.
        const int in = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat now{};
        ok = in >= 0 && ::fstat(in, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
        if (in >= 0 && !ok) errno = ENXIO;   // another file stands there now
        static thread_local char buf[64 * 1024];
        while (ok) {
            const ssize_t r = ::read(in, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                ok = r == 0;
                break;
            }
            for (ssize_t done = 0; ok && done < r;) {
                const ssize_t w = ::write(out, buf + done, static_cast<size_t>(r - done));
                if (w < 0 && errno == EINTR) continue;
                // A write of 0 bytes sets no errno, so one is supplied for the caller.
                if (w == 0) errno = EIO;
                ok = w > 0;
                if (ok) done += w;
            }
        }
        if (ok) {
            // The copy keeps the file's times: a reader comparing them sees the same file.
            const struct timespec times[2] = {now.st_atim, now.st_mtim};
            ::futimens(out, times);
        }
        if (in >= 0) {
            const int e = errno;
            ::close(in);
            errno = e;
        }
    }
    if (!ok) {
        const int e = errno;
        ::close(out);
        ::unlink(fresh.c_str());
        errno = e;
        return -1;
    }
    // No cleanup follows a failure here, since the commit has already closed out and removed the
    // fresh file.
    const int e = plat_fresh_commit(out, fresh, path, false, false);
    if (e != 0) {
        errno = -e;
        return -1;
    }
    return 0;
}
