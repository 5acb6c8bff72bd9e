// panelsim — plays the front panel board on the panel serial bus: a pseudo-terminal
// linked at "/dev/ttyAS<port>" under PLENWICK_ROOT (default port 5), answering every
// frame addressed to the panel, drawing the screen to a PNG with a text dump,
// sending keys, remote-control keys and panel requests from a FIFO or a script,
// and relaying tool frames (sources 2 and 4). See sim/README.md.
//
//   panelsim [-p port] [-o dir] [-s script] [-l framelog] [-t seconds] [-q]
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <ctime>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "panelsim_core.h"

namespace {
// A handler may portably write only a volatile sig_atomic_t, so it just sets this flag and the
// main loop does the cleanup.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

// Monotonic seconds.
double now_s()
{
    // The monotonic clock keeps timeouts and script times right when the wall clock is changed.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
double secs_since(double t0) { return now_s() - t0; }

// Two lowercase digits per byte, high nibble first: 0x1A gives "1a". With spaced, a blank goes
// between bytes but not before the first.
std::string hex(const std::vector<uint8_t>& b, bool spaced)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < b.size(); ++i) {
        if (spaced && i) s += ' ';
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

// Whitespace may stand anywhere, so "1a 83" and "1a83" give the same two bytes. Empty input, an
// odd digit count or more than 500 digits (250 bytes, the largest payload of a bus frame) is
// refused before out is touched; after a bad digit out keeps the bytes parsed so far.
bool parse_hex(const std::string& in, std::vector<uint8_t>* out)
{
    std::string h;
    for (char c : in)
        if (!std::isspace(static_cast<unsigned char>(c))) h += c;
    if (h.empty() || h.size() % 2 || h.size() > 500) return false;
    out->clear();
    for (size_t i = 0; i < h.size(); i += 2) {
        char* end = nullptr;
        const std::string byte = h.substr(i, 2);
        const long v = std::strtol(byte.c_str(), &end, 16);
        if (*end) return false;
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// State shared by the bus side (on_frame) and the command side (command): commands queue frames or
// set the silence, and on_frame acts on both when the terminal next polls. The panel, descriptor
// and log are borrowed; main opens and closes them.
struct Sim {
    panel::Panel* p = nullptr;
    int master = -1;
    std::deque<std::vector<uint8_t>> queued;   // panel frames waiting for the next answer
    double silent_until = 0;
    bool silent_forever = false;
    FILE* log = nullptr;
    bool quiet = false;

    // A write may take only part of the frame, so the loop goes on from the offset reached and
    // gives up on an error.
    void send(const std::vector<uint8_t>& f)
    {
        size_t off = 0;
        while (off < f.size()) {
            const ssize_t n = ::write(master, f.data() + off, f.size() - off);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        if (log) std::fprintf(log, "tx %s\n", hex(f, false).c_str()), std::fflush(log);
    }
    // A timed silence ends by itself once the clock passes silent_until; the endless one lasts
    // until "talk".
    bool silent() const { return silent_forever || now_s() < silent_until; }

    // One command line from the FIFO or the script; false for "quit".
    bool command(const std::string& line)
    {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd.empty() || cmd[0] == '#') return true;
        std::string rest;
        std::getline(in, rest);
        // Base 0 takes decimal, 0x hex and leading-zero octal: "0x10" is 16, "010" is 8. Text
        // after the number is ignored, so "3 long" still yields 3. Without a number the branch is
        // not taken and the line ends up as an unknown command.
        auto num = [&](const std::string& s, long* v) {
            char* end = nullptr;
            *v = std::strtol(s.c_str(), &end, 0);
            return end != s.c_str();
        };
        long v = 0;
        std::vector<uint8_t> bytes;
        if (cmd == "key" && num(rest, &v)) {
            uint8_t code = static_cast<uint8_t>(v);
            // The top bit marks a long press: "key 3 long" gives code 0x83 and the frame 68 02 02
            // 68 1a 83 9d 88.
            if (rest.find("long") != std::string::npos) code |= 0x80;
            // Queued, not sent: the panel speaks only when polled, so the key has to wait for a
            // frame to answer.
            queued.push_back(panel::make_frame({0x1A, code}, 1, 0));
        } else if (cmd == "rmt" && num(rest, &v)) {
            queued.push_back(panel::make_frame({0x1D, static_cast<uint8_t>(v)}, 1, 0));
        } else if (cmd == "req" && num(rest, &v)) {
            queued.push_back(panel::make_frame({0x19, static_cast<uint8_t>(v)}, 1, 0));
        } else if (cmd == "silent") {
            // "silent 5" mutes the panel for five seconds; no number, zero or a negative one mutes
            // it until "talk".
            if (num(rest, &v) && v > 0) silent_until = now_s() + static_cast<double>(v);
            else silent_forever = true;
        } else if (cmd == "talk") {
            silent_forever = false;
            silent_until = 0;
        } else if ((cmd == "pda" || cmd == "mt") && parse_hex(rest, &bytes) && bytes.size() <= 250) {
            // Tool frames go out at once, with source 2 or 4, and neither wait for a poll nor obey
            // the silence.
            send(panel::make_frame(bytes, cmd == "pda" ? 2 : 4, 0));
        } else if (cmd == "dump") {
            std::cout << p->dump() << std::flush;
        } else if (cmd == "quit") {
            return false;
        } else {
            std::cerr << "panelsim: unknown command: " << line << "\n";
        }
        return true;
    }

    // Needs a whole frame from Receiver: the payload has at least one byte, so f[4] and the last
    // byte exist.
    void on_frame(const std::vector<uint8_t>& f)
    {
        if (log) std::fprintf(log, "rx %s\n", hex(f, false).c_str()), std::fflush(log);
        const uint8_t addr = f.back();
        // Example: address 0x81 is source 0 to destination 1, the terminal polling the panel; 0x82
        // goes to tool 2.
        const int src = (addr >> 3) & 7, dst = addr & 7;
        if (src != 0) return;   // another unit's frame: not for the panel to answer
        // Replies to the tools are printed as the unit number and the whole frame in hex, even
        // while the panel is silent.
        if (dst == 2 || dst == 4) {
            std::cout << dst << ' ' << hex(f, false) << "\n" << std::flush;
            return;
        }
        // A silent panel drops the frame before handling it, so the screen does not change either.
        if (dst != 1 || silent()) return;
        // The frame is handled even when a queued one replaces the answer, so its drawing still
        // takes effect.
        const std::vector<uint8_t> answer = p->handle(f);
        // A download step (0x0F) needs its own acknowledgement, so queued frames wait for the next
        // other command.
        if (f[4] != 0x0F && !queued.empty()) {
            send(queued.front());   // a key frame is the answer
            queued.pop_front();
        } else {
            send(panel::make_frame(answer, 1, 0));
        }
    }
};
}  // namespace

int main(int argc, char** argv)
{
    int port = 5;
    std::string outdir, script, logpath;
    // Negative means no time limit.
    double run_s = -1;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-p" && i + 1 < argc) port = std::atoi(argv[++i]);
        else if (a == "-o" && i + 1 < argc) outdir = argv[++i];
        else if (a == "-s" && i + 1 < argc) script = argv[++i];
        else if (a == "-l" && i + 1 < argc) logpath = argv[++i];
        else if (a == "-t" && i + 1 < argc) run_s = std::atof(argv[++i]);
        else if (a == "-q") quiet = true;
        else {
            std::cerr << "usage: panelsim [-p port] [-o dir] [-s script] [-l framelog] [-t seconds] [-q]\n";
            return 2;
        }
    }
    const char* root_env = std::getenv("PLENWICK_ROOT");
    const std::string root = root_env ? root_env : "";
    if (outdir.empty()) outdir = root + "/panel";
    ::mkdir((root + "/dev").c_str(), 0755);
    ::mkdir(outdir.c_str(), 0755);

    panel::Font font;
    // Not fatal: the pixels stay blank, but the text dump is still filled from the received bytes.
    if (!font.load()) std::cerr << "panelsim: no glyphs (" << panel::UNIFONT_HEX << "): text is blank\n";
    panel::Panel pnl(&font);
    Sim sim;
    sim.p = &pnl;
    sim.quiet = quiet;

    sim.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (sim.master < 0 || grantpt(sim.master) != 0 || unlockpt(sim.master) != 0) {
        std::perror("panelsim: pty");
        return 1;
    }
    const std::string slave = ptsname(sim.master);
    // Keep the slave open in raw mode: no echo before the terminal opens it, and
    // no hang-up on the master when the terminal closes and re-opens its port.
    const int keep = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    if (keep >= 0 && tcgetattr(keep, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(keep, TCSANOW, &t);
    }
    // The slave's name can differ from run to run; the link gives the terminal a fixed one. An old
    // link must go first, as symlink fails on an existing name.
    const std::string link = root + "/dev/ttyAS" + std::to_string(port);
    ::unlink(link.c_str());
    if (::symlink(slave.c_str(), link.c_str()) != 0) {
        std::perror("panelsim: link");
        return 1;
    }
    const std::string fifo = outdir + "/keys";
    ::unlink(fifo.c_str());
    ::mkfifo(fifo.c_str(), 0600);
    // Opening for reading and writing keeps a writer on the FIFO, so there is no end-of-file or
    // hang-up each time a sender closes it.
    const int ffd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    if (!logpath.empty()) sim.log = std::fopen(logpath.c_str(), "a");
    const std::string png = outdir + "/screen.png", txt = outdir + "/screen.txt", focus = outdir + "/focus.txt", status = outdir + "/status";

    std::vector<std::pair<double, std::string>> timed;
    if (!script.empty()) {
        std::ifstream in(script);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            double at = 0;
            // A line is "<seconds> <command>"; "2.5 key 3" runs "key 3" 2.5 s after the start.
            // Lines that don't begin with a number are skipped.
            if (!(ls >> at)) continue;
            std::string rest;
            std::getline(ls, rest);
            timed.emplace_back(at, rest);
        }
    }

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::cerr << "panelsim: " << link << " -> " << slave << "; screen " << png << "; keys " << fifo << "\n";

    const double t0 = now_s();
    // Backdating the last render by a second makes the first pass write the output files at once.
    double last_byte = t0, last_render = t0 - 1;
    panel::Receiver rx;
    std::string fifo_line;
    size_t next_timed = 0;
    long written_bad = -1;
    bool running = true;
    while (running && !g_stop) {
        if (run_s >= 0 && secs_since(t0) >= run_s) break;
        // The 10 ms timeout keeps the script, gap and render checks going on an idle bus.
        pollfd fds[2] = {{sim.master, POLLIN, 0}, {ffd, POLLIN, 0}};
        ::poll(fds, ffd >= 0 ? 2 : 1, 10);
        if (fds[0].revents & POLLIN) {
            uint8_t buf[512];
            const ssize_t n = ::read(sim.master, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i)
                if (rx.feed(buf[i])) sim.on_frame(rx.frame);
            if (n > 0) last_byte = now_s();
        }
        // Half a second without a byte drops a partial frame and counts it as bad; with nothing
        // buffered the call does nothing.
        if (secs_since(last_byte) > 0.5) rx.gap();
        if (ffd >= 0 && (fds[1].revents & POLLIN)) {
            char buf[512];
            const ssize_t n = ::read(ffd, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] == '\n') {
                    // The command stands left of && so that it runs even after a "quit" in the
                    // same read, while running stays false.
                    running = sim.command(fifo_line) && running;
                    fifo_line.clear();
                } else if (fifo_line.size() < 1024) {
                    // The line is kept across reads, so a command may arrive in pieces; characters
                    // beyond 1024 are dropped up to the newline.
                    fifo_line += buf[i];
                }
            }
        }
        // Entries run in file order, so times should ascend: a late entry holds back the earlier
        // ones after it.
        while (next_timed < timed.size() && secs_since(t0) >= timed[next_timed].first)
            running = sim.command(timed[next_timed++].second) && running;
        // Renders at most ten times a second, and at least about once a second so the status
        // counters stay fresh.
        if ((pnl.changed || rx.bad != written_bad || secs_since(last_render) >= 1.0) && secs_since(last_render) >= 0.1) {
            pnl.changed = false;
            written_bad = rx.bad;
            last_render = now_s();
            pnl.write_png(png);
            // Written aside and renamed, so a reader sees the old or the new file whole. The
            // temporary stream closes at the end of the statement, before the rename.
            std::ofstream(txt + ".tmp") << pnl.dump();
            std::rename((txt + ".tmp").c_str(), txt.c_str());
            std::ofstream(focus + ".tmp") << pnl.focus_dump();
            std::rename((focus + ".tmp").c_str(), focus.c_str());
            std::ofstream(status + ".tmp") << "frames " << rx.good << "\nbad " << rx.bad << "\ninits " << pnl.inits
                                           << "\nclears " << pnl.clears << "\nbacklight " << pnl.backlight
                                           << "\nprogram " << pnl.program.size() << ' ' << pnl.program_len << ' '
                                           << (pnl.program_done ? "done" : "open") << "\n";
            std::rename((status + ".tmp").c_str(), status.c_str());
        }
    }
    ::unlink(link.c_str());
    if (ffd >= 0) ::close(ffd);
    ::unlink(fifo.c_str());
    if (!quiet) std::cerr << "panelsim: frames " << rx.good << ", bad " << rx.bad << "\n";
    if (sim.log) std::fclose(sim.log);
    if (keep >= 0) ::close(keep);
    ::close(sim.master);
    return 0;
}
