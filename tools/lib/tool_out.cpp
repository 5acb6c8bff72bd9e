// tool_out.cpp — the tools' texts in a terminal window (see header).
#include "tool_out.h"

#include <iconv.h>
#include <langinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

pid_t s_children[2] = {-1, -1};

bool write_all(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Copies GBK text from `in` to `out` in charset `to` until `in` ends. A byte
// sequence that is no GBK character, or a character the charset lacks, comes
// out as '?'; a character cut between two reads is completed by the next.
void convert(int in, int out, const char* to)
{
    const std::string target = std::string(to) + "//TRANSLIT";
    iconv_t cd = ::iconv_open(target.c_str(), "GBK");
    char buf[4096], res[4 * sizeof buf + 16];
    size_t have = 0;
    for (;;) {
        const ssize_t r = ::read(in, buf + have, sizeof buf - have);
        if (r < 0 && errno == EINTR) continue;
        const bool end = r <= 0;
        if (!end) have += size_t(r);
        if (cd == iconv_t(-1)) {   // no converter: the bytes as they are
            if (!write_all(out, buf, have)) return;
            have = 0;
        } else {
            char* ip = buf;
            size_t il = have;
            char* op = res;
            size_t ol = sizeof res;
            while (il > 0) {
                if (::iconv(cd, &ip, &il, &op, &ol) != size_t(-1)) break;
                if (errno == EINVAL && !end) break;   // the rest of a character is still to come
                if (errno == E2BIG) {
                    if (!write_all(out, res, size_t(op - res))) return;
                    op = res;
                    ol = sizeof res;
                    continue;
                }
                *op++ = '?';   // EILSEQ, or a cut character at the end
                --ol;
                ++ip;
                --il;
            }
            if (!write_all(out, res, size_t(op - res))) return;
            std::memmove(buf, ip, il);
            have = il;
        }
        if (end) break;
    }
    if (cd != iconv_t(-1)) ::iconv_close(cd);
}

void drain()
{
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < 2; ++i) {
        if (s_children[i] <= 0) continue;
        ::close(i + 1);   // the converter sees its input end
        while (::waitpid(s_children[i], nullptr, 0) < 0 && errno == EINTR) {}
        s_children[i] = -1;
    }
}

bool is_gbk(const char* cs)
{
    return std::strcmp(cs, "GBK") == 0 || std::strcmp(cs, "GB18030") == 0 || std::strcmp(cs, "CP936") == 0;
}

}  // namespace

void tool_out_locale(void)
{
    std::setlocale(LC_CTYPE, "");   // only the charset: numbers keep the C form
    const char* cs = ::nl_langinfo(CODESET);
    if (cs == nullptr || cs[0] == 0 || is_gbk(cs)) return;
    // A plain ASCII locale ("C") shows UTF-8, as make run's window does there.
    const std::string to = std::strcmp(cs, "ANSI_X3.4-1968") == 0 ? "UTF-8" : cs;
    bool any = false;
    for (int fd = 1; fd <= 2; ++fd) {
        if (!::isatty(fd)) continue;
        int p[2];
        if (::pipe(p) != 0) continue;
        const pid_t pid = ::fork();
        if (pid < 0) {
            ::close(p[0]);
            ::close(p[1]);
            continue;
        }
        if (pid == 0) {
            ::close(p[1]);
            // Standard output's converter is fed through fd 1 now: this one
            // must not hold that pipe open.
            if (fd == 2 && s_children[0] > 0) ::close(1);
            convert(p[0], fd, to.c_str());
            ::_exit(0);
        }
        ::close(p[0]);
        ::dup2(p[1], fd);
        ::close(p[1]);
        s_children[fd - 1] = pid;
        any = true;
    }
    if (any) std::atexit(drain);
}
