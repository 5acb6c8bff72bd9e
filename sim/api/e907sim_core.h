// e907sim_core.h — the co-processor firmware's side of the shared region, played
// on this machine: writes the sample ring at 6400 samples per second from a
// scenario, the write-index, version, frequency, log-index and file-flag packets,
// the log text ring and the offered file; reads the heartbeat, time, frequency
// tracking and range packets the application writes; models breakers that follow
// the relay GPIO line files under the root and report their positions as inputs.
//
// The program sim/e907sim runs it against wall time; tests include this header and
// drive it sample by sample (step), with no wall time involved. The scenario
// format is described in sim/README.md. Single-threaded: one Sim per thread.
#pragma once
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "plat_clock.h"
#include "plat_path.h"
#include "rt_crc.h"
#include "vurn_shm_app.h"

namespace e907 {

constexpr int RATE = 6400;                   // samples per second
// 1000000000 / 6400 is exactly 156250, so sample times worked out from the sample number carry no
// rounding error.
constexpr int64_t SAMPLE_NS = 156250;        // one sample period
constexpr int CH = 16;
constexpr int FREQ_EVERY = 64;               // samples between frequency packets (10 ms)
constexpr int REFRESH_EVERY = 640;           // samples between version / file-flag rewrites (100 ms)
constexpr int BREAKER_EVERY = 8;             // samples between GPIO reads (1.25 ms)

// The order is shared with the name list in packet_of, and PK_COUNT sizes that list and the two
// fault arrays.
enum Packet { PK_INDEX, PK_VERSION, PK_FREQ, PK_LOG, PK_FILE, PK_COUNT };
// A torn packet keeps its old second counter word; a badcrc packet has its last byte altered after
// it was framed. put() does both.
enum Fault { FAULT_NONE, FAULT_TORN, FAULT_BADCRC };

struct Harmonic {
    int n;
    double amp;
    double phase_deg;
};

// Describes one waveform. The phase is added when a sample is computed and is not part of theta,
// so a new amplitude, phase or frequency takes effect without resetting the running angle.
struct Channel {
    double amp = 0, phase_deg = 0, freq = 50.0, dc = 0;
    double scale = 1.0;        // raw converter counts per physical unit
    bool phys = false;         // amplitudes are physical units (times scale)
    std::vector<Harmonic> harm;
    double theta = 0;          // fundamental angle accumulated so far, radians
};

struct Breaker {
    int id = 0;
    int close_line = -1, trip_line = -1;
    int pos_on = -1, pos_off = -1;     // input bits: on while closed / on while open
    double op_ms = 50;
    bool closed = false;
    int moving = 0;                    // 0 still, 1 closing, -1 opening
    int64_t due = 0;                   // sample number at which the move completes
    uint32_t feeds = 0;                // channels (bit mask) the breaker feeds: played as 0 while open
};

// One "at" statement: t is in seconds of sample time counted from sample 0, and line is the
// statement without its "at" and time.
struct Timed {
    double t;
    std::string line;
};

// Accepts the whole word or nothing: "12x" and an empty word clear ok. Base 0 follows the C
// prefixes, so 0x10 is 16 and 010 is 8.
inline int64_t to_int(const std::string& s, bool* ok)
{
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 0);
    *ok = end && *end == '\0' && !s.empty();
    return v;
}
inline double to_num(const std::string& s, bool* ok)
{
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    *ok = end && *end == '\0' && !s.empty();
    return v;
}

// Returns the Packet value for a scenario word, or -1 for an unknown one.
inline int packet_of(const std::string& s)
{
    static const char* names[PK_COUNT] = {"index", "version", "freq", "log", "file"};
    for (int i = 0; i < PK_COUNT; ++i)
        if (s == names[i]) return i;
    return -1;
}

// Plays the co-processor on a mapped region. The usual order is open_region, load, start, then
// step again and again; start and step write into the region and need it mapped. Each sample first
// runs the timed statements that are due, then the breakers, then goes into the ring, and the
// periodic packets follow from the sample counter n_. Every packet passes through put(), where
// faults are injected, and the application's packets come back through read_app().
class Sim {
public:
    ~Sim() { close_region(); }

    // Maps the region at the fixed path under the root, creating it with the
    // smallest size the layout needs when it does not exist.
    bool open_region(std::string* err)
    {
        std::string path = plat_path_str(SHMEM_DEV_PATH);
        // mkdir creates this last directory level only, and its result is not needed: if the
        // directory is still missing, the open below fails and reports the path.
        std::string dir = path.substr(0, path.rfind('/'));
        ::mkdir(dir.c_str(), 0755);
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
        if (fd < 0) return fail(err, "cannot open " + path);
        struct stat st {};
        if (::fstat(fd, &st) != 0) return ::close(fd), fail(err, "cannot stat " + path);
        // A region that is too small is enlarged; a larger one keeps its size, since both sides
        // find the second window from the real length.
        if (st.st_size < static_cast<off_t>(SHMEM_MIN_LEN) && ::ftruncate(fd, SHMEM_MIN_LEN) != 0)
            return ::close(fd), fail(err, "cannot size " + path);
        // st still holds the size from before ftruncate, so the larger of the two values is the
        // length the file has now.
        len_ = std::max<size_t>(static_cast<size_t>(st.st_size), SHMEM_MIN_LEN);
        void* m = ::mmap(nullptr, len_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        // map_ is set only after this test, so after a failure close_region finds null and does
        // nothing.
        if (m == MAP_FAILED) return fail(err, "cannot map " + path);
        map_ = static_cast<uint8_t*>(m);
        // The co-processor reads the first half (the application's write window)
        // and writes the second.
        app_w_ = map_ + SHMEM_HEAD_LEN;
        // Both windows begin SHMEM_HEAD_LEN bytes into their half. The application's read window
        // is the one written here, hence app_r_ for the simulator's output.
        app_r_ = map_ + len_ / 2 + SHMEM_HEAD_LEN;
        return true;
    }

    // Can be called more than once: the pointers are cleared after unmapping, and the destructor
    // then finds nothing left to unmap.
    void close_region()
    {
        if (map_) ::munmap(map_, len_);
        map_ = app_w_ = app_r_ = nullptr;
    }

    // Reads a scenario text; false with a message naming the line on an error.
    bool load(const std::string& text, std::string* err)
    {
        std::istringstream in(text);
        std::string line;
        int no = 0;
        while (std::getline(in, line)) {
            ++no;
            std::string e;
            // Stops at the first bad line; the lines before it have already been applied and stay
            // in force.
            if (!apply(line, &e, true)) return fail(err, "line " + std::to_string(no) + ": " + e);
        }
        // The stable sort keeps statements with equal times in the order of the text. next_timed_
        // counts into this sorted list, so loading belongs before the first step.
        std::stable_sort(timed_.begin(), timed_.end(), [](const Timed& a, const Timed& b) { return a.t < b.t; });
        return true;
    }

    // First packets: version, file flag (when offered), index, frequency, log index.
    void start(int64_t epoch_ns)
    {
        // This is the time of sample 0; sample k is stamped epoch_ns plus k times 156250 ns.
        epoch_ns_ = epoch_ns;
        write_version();
        write_file_flag();
        write_index();
        write_freq();
        write_log_index();
        read_app();
        // Set after read_app, so a time packet left by an earlier run is recorded without moving
        // the clock.
        started_ = true;
    }

    // Produces n samples, then publishes the write index and reads the
    // application's packets.
    void step(int n)
    {
        for (int i = 0; i < n; ++i) one_sample();
        // The index goes out after the samples, so it does not announce a slot that is still
        // unwritten. A larger n means the application sees a larger block arrive at once; step(0)
        // just publishes and reads again.
        write_index();
        read_app();
    }

    // ---- for tests -------------------------------------------------------------
    void inject(Packet p, Fault f, int count) { fault_[p] = f, fault_left_[p] = count; }
    void set_channel(int ch, double amp, double phase_deg, double freq)
    {
        chan_[ch].amp = amp, chan_[ch].phase_deg = phase_deg, chan_[ch].freq = freq;
    }
    void set_di(int bit, bool on)
    {
        // The upper bits of the number choose the word and the lower five the bit: input 37 is bit
        // 5 of word 1. The number must lie in 0 .. 63, which the scenario statements check before
        // calling.
        uint32_t m = 1u << (bit & 31);
        if (on) di_on_[bit >> 5] |= m;
        else di_on_[bit >> 5] &= ~m;
    }
    void log(const std::string& text)
    {
        // Stores the text byte by byte with wrap-around and publishes the index once at the end,
        // so the reader does not see the index halfway through a text.
        for (char c : text) {
            app_r_[SHM_R_LOG + log_w_] = static_cast<uint8_t>(c);
            log_w_ = (log_w_ + 1) % SHM_LOG_LEN;
        }
        write_log_index();
    }
    // w has to be below SHM_LOG_LEN, because log() stores a byte at this position before it wraps
    // it.
    void set_log_index(uint16_t w) { log_w_ = w, write_log_index(); }
    void offer_file(uint32_t len)
    {
        // With a length of 0 nothing is written any more, but a flag already in the region stays
        // there.
        file_len_ = len;
        write_file_flag();
    }
    // Moves the next write position without filling the slots between, which lets a test reach the
    // end of the ring quickly.
    void write_sample_at(uint16_t wp) { wp_ = wp % SHM_SAMPLE_NUM; }
    const Channel& channel(int ch) const { return chan_[ch]; }
    const Breaker* breaker(int id) const
    {
        // Numbers are not checked for duplicates when breakers are defined; the first one with
        // this id is returned.
        for (const auto& b : breakers_)
            if (b.id == id) return &b;
        return nullptr;
    }
    uint32_t di_word(int w) const { return di_on_[w]; }
    int64_t samples() const { return n_; }
    // What happened at which sample (timed statements run, breakers seeing their
    // lines and completing a move), taken by the caller; at most 1024 kept.
    std::vector<std::string> take_notes() { return std::exchange(notes_, {}); }
    uint16_t wp() const { return wp_; }
    uint16_t version() const { return ver_; }
    uint8_t* read_window() { return app_r_; }

    // What the application wrote last (valid packets only) and how many were seen.
    HB_T hb{};
    SHM_TS_T ts{};
    SHM_FREQ_TR_T freq_tr{};
    SHM_RFV_T rfv{};
    // Each counter rises when a valid packet differs from the one held, so the same bytes read
    // again in later steps are not counted twice.
    int hb_count = 0, ts_count = 0, freq_tr_count = 0, rfv_count = 0;

private:
    static bool fail(std::string* err, const std::string& m)
    {
        if (err) *err = m;
        return false;
    }

    // Runs one statement, both from load and, for timed ones, from one_sample. Text after # is
    // dropped, and an empty line is a success. With loading set, version and file values are just
    // stored, because start() writes their packets.
    bool apply(const std::string& raw, std::string* err, bool loading)
    {
        std::string line = raw.substr(0, raw.find('#'));
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string s; in >> s;) w.push_back(s);
        if (w.empty()) return true;
        bool ok = true;
        const std::string& k = w[0];
        // The count includes the statement word itself, so need(3) asks for two values.
        auto need = [&](size_t n) { return w.size() >= n ? true : (fail(err, "too few words for " + k), false); };
        if (k == "at") {
            // A timed statement cannot queue another: it runs from a string inside timed_, and
            // growing that vector would move the string away.
            if (!loading) return fail(err, "nested at");
            if (!need(3)) return false;
            double t = to_num(w[1], &ok);
            if (!ok || t < 0) return fail(err, "bad time " + w[1]);
            std::string rest;
            // The words are joined again with single spaces. The inner statement is not examined
            // further at load time, so a mistake in it shows up when it runs.
            for (size_t i = 2; i < w.size(); ++i) rest += w[i] + " ";
            if (w[2] == "scale" || w[2] == "breaker" || w[2] == "track") return fail(err, w[2] + " cannot be timed");
            timed_.push_back({t, rest});
            return true;
        }
        if (k == "scale") {
            if (!need(3)) return false;
            int ch = chan_no(w[1], err);
            double s = to_num(w[2], &ok);
            if (ch < 0) return false;
            if (!ok || s <= 0) return fail(err, "bad scale " + w[2]);
            chan_[ch].scale = s;
            return true;
        }
        if (k == "chan") {
            if (!need(2)) return false;
            int ch = chan_no(w[1], err);
            if (ch < 0) return false;
            // Works on a copy that is stored after the last word was accepted, so a bad line
            // changes nothing. Keys that are not named keep their value, and theta is carried
            // over, which keeps the wave continuous.
            Channel c = chan_[ch];
            bool harm_given = false;
            for (size_t i = 2; i < w.size(); ++i) {
                const std::string& key = w[i];
                auto num = [&](size_t j, double* v) {
                    if (j >= w.size()) return fail(err, "value missing after " + key);
                    *v = to_num(w[j], &ok);
                    return ok ? true : fail(err, "bad number " + w[j]);
                };
                double v = 0;
                if (key == "raw") c.phys = false;
                else if (key == "phys") c.phys = true;
                else if (key == "amp") { if (!num(++i, &c.amp)) return false; }
                else if (key == "phase") { if (!num(++i, &c.phase_deg)) return false; }
                else if (key == "freq") {
                    if (!num(++i, &v)) return false;
                    // Half the sample rate, 3200 Hz, is the highest frequency the samples can
                    // represent.
                    if (v < 0 || v > RATE / 2) return fail(err, "frequency out of range");
                    c.freq = v;
                } else if (key == "dc") { if (!num(++i, &c.dc)) return false; }
                else if (key == "harm") {
                    double n = 0, a = 0, p = 0;
                    if (!num(i + 1, &n) || !num(i + 2, &a) || !num(i + 3, &p)) return false;
                    i += 3;
                    if (n < 2 || n > 31) return fail(err, "harmonic order 2 .. 31");
                    // The first harm on a line replaces the old list and further ones add to it.
                    // "harm 3 10 0 harm 5 4 90" leaves exactly two harmonics, while a line without
                    // harm keeps those already set.
                    if (!harm_given) c.harm.clear(), harm_given = true;
                    c.harm.push_back({static_cast<int>(n), a, p});
                } else return fail(err, "unknown chan key " + key);
            }
            chan_[ch] = c;
            return true;
        }
        if (k == "freq") {
            if (!need(2)) return false;
            double f = to_num(w[1], &ok);
            if (!ok || f < 0 || f > RATE / 2) return fail(err, "bad frequency " + w[1]);
            for (auto& c : chan_) c.freq = f;
            return true;
        }
        if (k == "di") {
            if (!need(3)) return false;
            int64_t bit = to_int(w[1], &ok);
            if (!ok || bit < 0 || bit > 63) return fail(err, "input bit 0 .. 63");
            if (w[2] != "on" && w[2] != "off") return fail(err, "di wants on or off");
            set_di(static_cast<int>(bit), w[2] == "on");
            return true;
        }
        if (k == "diword") {
            if (!need(3)) return false;
            bool ok2 = true;
            int64_t a = to_int(w[1], &ok), b = to_int(w[2], &ok2);
            if (!ok || !ok2) return fail(err, "bad input word");
            // The words are given as they stand in a sample, where 0 means on, and are kept
            // inverted. 0xFFFFFFFE stores 1, so input 0 is on, and one_sample inverts it back to
            // 0xFFFFFFFE.
            di_on_[0] = ~static_cast<uint32_t>(a), di_on_[1] = ~static_cast<uint32_t>(b);
            return true;
        }
        if (k == "breaker") {
            if (!need(2)) return false;
            Breaker b;
            b.id = static_cast<int>(to_int(w[1], &ok));
            if (!ok) return fail(err, "bad breaker number");
            for (size_t i = 2; i < w.size(); ++i) {
                const std::string& key = w[i];
                // closed and open stand alone; every other key takes the word after it as its
                // value.
                if (key == "closed") { b.closed = true; continue; }
                if (key == "open") { b.closed = false; continue; }
                if (i + 1 >= w.size()) return fail(err, "value missing after " + key);
                const std::string& v = w[++i];
                if (key == "time") {
                    b.op_ms = to_num(v, &ok);
                    if (!ok || b.op_ms < 0) return fail(err, "bad operating time");
                    continue;
                }
                if (key == "feeds") {
                    // CH[,CH]...: the channels whose current flows only while closed
                    std::istringstream list(v);
                    for (std::string c; std::getline(list, c, ',');) {
                        const int ch = chan_no(c, err);
                        if (ch < 0) return false;
                        // "feeds 0,1,2" gives the mask 7. Channel numbers end at 15, so the shift
                        // stays inside the 32 bits.
                        b.feeds |= 1u << ch;
                    }
                    continue;
                }
                int64_t n = to_int(v, &ok);
                if (!ok) return fail(err, "bad number " + v);
                if (key == "close") b.close_line = static_cast<int>(n);
                else if (key == "trip") b.trip_line = static_cast<int>(n);
                else if (key == "pos_on" && n >= 0 && n <= 63) b.pos_on = static_cast<int>(n);
                else if (key == "pos_off" && n >= 0 && n <= 63) b.pos_off = static_cast<int>(n);
                else return fail(err, "bad breaker key " + key);
            }
            breakers_.push_back(b);
            // Sets the position inputs at once, so they agree with the breaker's state from the
            // first sample and not just after its first move.
            show_breaker(b);
            return true;
        }
        if (k == "track") {
            if (!need(3)) return false;
            int64_t i = to_int(w[1], &ok);
            if (!ok || i < 0 || i > 1) return fail(err, "track slot 0 or 1");
            int ch = chan_no(w[2], err);
            if (ch < 0) return false;
            track_[i] = ch;
            return true;
        }
        if (k == "version") {
            if (!need(3)) return false;
            bool ok2 = true;
            int64_t v = to_int(w[1], &ok), c = to_int(w[2], &ok2);
            if (!ok || !ok2 || v < 0 || v > 0xFFFF || c < 0 || c > 0xFFFF) return fail(err, "bad version");
            ver_ = static_cast<uint16_t>(v), vcrc_ = static_cast<uint16_t>(c);
            build_.clear();
            for (size_t i = 3; i < w.size(); ++i) build_ += (i > 3 ? " " : "") + w[i];
            // At load time start() has still to write the packet; a timed change goes out at once
            // instead of waiting for the next 100 ms rewrite.
            if (map_ && !loading) write_version();
            return true;
        }
        if (k == "log") {
            // Takes the text from the line itself, not from the split words, so spaces between its
            // words survive. Before the region is mapped the text waits in pending_log_ until the
            // first sample.
            size_t p = line.find("log");
            std::string text = line.substr(p + 3);
            text.erase(0, text.find_first_not_of(' '));
            if (map_) log(text + "\n");
            else pending_log_ += text + "\n";
            return true;
        }
        if (k == "file") {
            if (!need(2)) return false;
            int64_t n = to_int(w[1], &ok);
            if (!ok || n < 0 || n > 0xFFFFFFFFLL) return fail(err, "bad file length");
            if (map_ && !loading) offer_file(static_cast<uint32_t>(n));
            else file_len_ = static_cast<uint32_t>(n), file_at_start_ = true;
            return true;
        }
        if (k == "fault") {
            if (!need(3)) return false;
            Fault f = w[1] == "torn" ? FAULT_TORN : w[1] == "badcrc" ? FAULT_BADCRC : FAULT_NONE;
            int p = packet_of(w[2]);
            if (f == FAULT_NONE || p < 0) return fail(err, "fault torn|badcrc index|version|freq|log|file");
            // Without a count the fault hits the next packet of that kind only; with 3 it hits the
            // next three.
            int64_t count = 1;
            if (w.size() > 3) count = to_int(w[3], &ok);
            if (!ok || count < 1) return fail(err, "bad count");
            inject(static_cast<Packet>(p), f, static_cast<int>(count));
            return true;
        }
        return fail(err, "unknown word " + k);
    }

    // Returns -1 with the message already in err, so callers just test for a negative number and
    // return false.
    int chan_no(const std::string& s, std::string* err)
    {
        bool ok = true;
        int64_t ch = to_int(s, &ok);
        if (!ok || ch < 0 || ch >= CH) return fail(err, "channel 0 .. 15"), -1;
        return static_cast<int>(ch);
    }

    // Sums the direct part, the fundamental and the harmonics at the current angle, then scales,
    // rounds and limits to 16 bits. With theta 0, amplitude 1000 and phase 60 the value is 500; in
    // physical units with scale 3 it is 1500. A harmonic's phase is its own and does not include
    // the channel's.
    int16_t value(const Channel& c) const
    {
        const double deg = M_PI / 180.0;
        double v = c.dc + c.amp * std::cos(c.theta + c.phase_deg * deg);
        for (const auto& h : c.harm) v += h.amp * std::cos(h.n * c.theta + h.phase_deg * deg);
        if (c.phys) v *= c.scale;
        v = std::round(v);
        return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }

    void one_sample()
    {
        // A statement at 0.5 s runs just before sample 3200 is made and so already shapes it. The
        // small margin keeps a rounding error in t * RATE from delaying it by one sample.
        while (next_timed_ < timed_.size() && timed_[next_timed_].t * RATE <= static_cast<double>(n_) + 1e-9) {
            std::string e;
            // A failing timed statement is reported on stderr and the run goes on; it is noted and
            // passed over like one that succeeded.
            if (!apply(timed_[next_timed_].line, &e, false))
                std::fprintf(stderr, "e907sim: at %g: %s\n", timed_[next_timed_].t, e.c_str());
            note("at " + timed_[next_timed_].line);
            ++next_timed_;
        }
        if (!pending_log_.empty()) log(pending_log_), pending_log_.clear();
        // Comes before the sample is filled, so a breaker that completes its move shows its new
        // position and currents in this very sample.
        if (n_ % BREAKER_EVERY == 0) breakers_step();

        SHM_SAMPLE_T s{};
        uint32_t dead = 0;   // channels fed by an open breaker
        for (const auto& b : breakers_)
            if (!b.closed) dead |= b.feeds;
        for (int i = 0; i < CH; ++i)
            s.sample_buf[i] = dead >> i & 1u ? 0 : static_cast<uint16_t>(value(chan_[i]));
        s.yx_buf[0] = ~di_on_[0];   // active low: an input that is on reads 0
        s.yx_buf[1] = ~di_on_[1];
        // Worked out afresh from the sample number each time: sample 6400 lies exactly 1000000000
        // ns after sample 0.
        int64_t t = epoch_ns_ + n_ * SAMPLE_NS;
        s.ts.tv_sec = t / 1000000000;
        s.ts.tv_nsec = t % 1000000000;
        std::memcpy(app_r_ + SHM_R_SAMPLE + sizeof s * wp_, &s, sizeof s);
        wp_ = static_cast<uint16_t>((wp_ + 1) % SHM_SAMPLE_NUM);
        for (auto& c : chan_) {
            // At 50 Hz one cycle takes 6400 / 50 = 128 samples, so each sample adds 1/128 of a
            // turn.
            c.theta += 2.0 * M_PI * c.freq / RATE;
            // Dropping whole turns changes neither the fundamental nor the harmonics, whose orders
            // are whole numbers, and it keeps the angle small enough for an exact cosine in a long
            // run.
            if (c.theta > 2.0 * M_PI * 1024) c.theta = std::fmod(c.theta, 2.0 * M_PI);
        }
        ++n_;
        // n_ has already advanced, so the frequency packet is stamped with the time of the sample
        // that comes next.
        if (n_ % FREQ_EVERY == 0) write_freq(), write_log_index();
        if (n_ % REFRESH_EVERY == 0) write_version(), write_file_flag();
    }

    // A negative line number, a missing file and any first character other than 1 all read as off.
    static bool line_on(int line)
    {
        if (line < 0) return false;
        char p[64];
        std::snprintf(p, sizeof p, "/sys/class/gpio/gpio%d/value", line);
        FILE* f = std::fopen(plat_path_str(p).c_str(), "rb");
        if (!f) return false;
        int c = std::fgetc(f);
        std::fclose(f);
        return c == '1';
    }

    void show_breaker(const Breaker& b)
    {
        if (b.pos_on >= 0) set_di(b.pos_on, b.closed);
        if (b.pos_off >= 0) set_di(b.pos_off, !b.closed);
    }

    // A breaker at rest looks at just the line that would change its state. Once it moves, the
    // lines are not read until it arrives, so a short pulse is enough and dropping the line does
    // not stop it.
    void breakers_step()
    {
        for (auto& b : breakers_) {
            if (b.moving == 0) {
                // 50 ms gives 50 * 6400 / 1000 = 320 samples. As this runs at every eighth sample,
                // the move completes at the first such sample at or after due; a time of 0
                // completes in the same pass.
                int64_t op = static_cast<int64_t>(std::llround(b.op_ms * RATE / 1000.0));
                if (!b.closed && line_on(b.close_line)) b.moving = 1, b.due = n_ + op;
                else if (b.closed && line_on(b.trip_line)) b.moving = -1, b.due = n_ + op;
                if (b.moving) note("breaker " + std::to_string(b.id) + (b.moving > 0 ? " sees its close line" : " sees its trip line"));
            }
            if (b.moving != 0 && n_ >= b.due) {
                b.closed = b.moving > 0;
                b.moving = 0;
                show_breaker(b);
                note("breaker " + std::to_string(b.id) + (b.closed ? " closed" : " open"));
            }
        }
    }

    // Writes a packet of the read window, with the injected fault if one is pending.
    void put(Packet p, uint32_t addr, void* rec, uint32_t len)
    {
        Fault f = fault_left_[p] > 0 ? fault_[p] : FAULT_NONE;
        if (f != FAULT_NONE) --fault_left_[p];
        uint8_t* dst = app_r_ + addr;
        uint16_t b_old;
        // The old second counter word has to be saved before the frame is written, since a torn
        // packet is made by putting it back afterwards.
        std::memcpy(&b_old, dst + 2, 2);
        shm_frame_write(app_r_, SHM_WINDOW_LEN, addr, rec, len);
        if (f == FAULT_TORN) std::memcpy(dst + 2, &b_old, 2);   // B left behind A: caught mid-write
        if (f == FAULT_BADCRC) dst[len - 1] ^= 0x5A;
    }

    void write_index()
    {
        SHM_WP_T p{};
        p.wp = wp_;
        put(PK_INDEX, SHM_R_WP, &p, sizeof p);
    }
    void write_version()
    {
        SHM_VER_T v{};
        v.ver = ver_;
        v.v_crc = vcrc_;
        std::snprintf(v.time, sizeof v.time, "%s", build_.c_str());
        put(PK_VERSION, SHM_R_VER, &v, sizeof v);
    }
    void write_freq()
    {
        SHM_F_T f{};
        int64_t t = epoch_ns_ + n_ * SAMPLE_NS;
        f.ts.tv_sec = t / 1000000000;
        f.ts.tv_nsec = t % 1000000000;
        for (int i = 0; i < 2; ++i) {
            const Channel& c = chan_[track_[i]];
            // Sent in thousandths of a hertz: 49.98 Hz becomes 49980. The limit of 65.535 Hz gives
            // 65535, the largest value the 16-bit field holds. A channel with amplitude 0 reports
            // 0, whatever its frequency setting.
            f.freq[i] = c.amp == 0 ? 0 : static_cast<uint16_t>(std::lround(std::min(c.freq, 65.535) * 1000.0));
        }
        put(PK_FREQ, SHM_R_FREQ, &f, sizeof f);
    }
    void write_log_index()
    {
        SHM_PRINTF_T p{};
        p.w = log_w_;
        put(PK_LOG, SHM_R_PRINTF, &p, sizeof p);
    }
    // The offered file's bytes (i * 7 + 1), written again with every flag: the
    // terminal's start clears its read window's packet area, the file area with
    // it, and the offer stands until it is taken.
    void write_file_bytes()
    {
        // Limited to what lies between the file area and the end of the window, so a large offered
        // length does not write past the mapping.
        uint32_t room = std::min<uint32_t>(file_len_, static_cast<uint32_t>(len_ / 2 - SHMEM_HEAD_LEN) - SHM_R_FILE);
        for (uint32_t i = 0; i < room && i < SHM_FILE_MAX; ++i) app_r_[SHM_R_FILE + i] = static_cast<uint8_t>(i * 7 + 1);
    }
    void write_file_flag()
    {
        if (file_at_start_) file_at_start_ = false;
        if (file_len_ == 0) return;
        // The bytes go first, so a reader that sees the ready flag finds them in place.
        write_file_bytes();
        SHM_E907_PRO_W_F_T p{};
        p.finish_flag = SHM_FILE_READY;
        p.len = file_len_;
        put(PK_FILE, SHM_R_FILE_FLAG, &p, sizeof p);
    }

    void read_app()
    {
        read_one(SHM_W_HB, &hb, &hb_count);
        const int ts_seen = ts_count;
        read_one(SHM_W_TS, &ts, &ts_count);
        // The application set the time: the co-processor's clock takes it, so
        // the next sample is stamped with it. A packet left in the region by an
        // earlier run is already there at the start and moves nothing.
        if (ts_count != ts_seen && started_) {
            const int64_t t = static_cast<int64_t>(ts.ts.tv_sec) * 1000000000LL + static_cast<int64_t>(ts.ts.tv_nsec);
            // Moves the time of sample 0 so that sample n_ gets the new time. With n_ at 12800,
            // which is 2 s, a set time of 1000 s puts sample 0 at 998 s. Samples already in the
            // ring keep their old stamps.
            epoch_ns_ = t - n_ * SAMPLE_NS;
        }
        read_one(SHM_W_FREQ_TR, &freq_tr, &freq_tr_count);
        read_one(SHM_W_RFV, &rfv, &rfv_count);
    }
    template <typename T>
    void read_one(uint32_t addr, T* rec, int* count)
    {
        // Reads into a temporary first, so a missing or invalid packet leaves both the last good
        // record and its counter unchanged.
        T tmp{};
        if (shm_frame_read(app_w_, SHM_WINDOW_LEN, addr, sizeof tmp, &tmp, sizeof tmp) <= 0) return;
        if (std::memcmp(&tmp, rec, sizeof tmp) != 0) ++*count;
        *rec = tmp;
    }

    uint8_t* map_ = nullptr;
    uint8_t* app_w_ = nullptr;
    uint8_t* app_r_ = nullptr;
    size_t len_ = 0;
    Channel chan_[CH];
    std::vector<Breaker> breakers_;
    std::vector<Timed> timed_;
    size_t next_timed_ = 0;
    std::vector<std::string> notes_;
    void note(const std::string& what)
    {
        // Once 1024 notes are waiting, new ones are dropped until take_notes empties the list.
        if (notes_.size() < 1024) notes_.push_back("sample " + std::to_string(n_) + ": " + what);
    }
    // Holds 1 for an input that is on; the inversion to active low happens just when a sample is
    // written.
    uint32_t di_on_[2] = {0, 0};
    int track_[2] = {0, 1};
    uint16_t ver_ = 100, vcrc_ = 0;
    std::string build_ = "e907sim";
    uint16_t log_w_ = 0;
    std::string pending_log_;
    uint32_t file_len_ = 0;
    bool file_at_start_ = false;
    Fault fault_[PK_COUNT] = {};
    int fault_left_[PK_COUNT] = {};
    // The slot the next sample goes into, one past the newest sample; this is the value published
    // as the write index.
    uint16_t wp_ = 0;
    // Samples made so far, which is also the number of the next one; timed statements, breaker
    // moves and time stamps are all measured on it.
    int64_t n_ = 0;
    int64_t epoch_ns_ = 0;
    bool started_ = false;   // start() has run: time packets from then on set the clock
};

}  // namespace e907
