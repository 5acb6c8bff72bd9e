// panelsim_core.h — the front panel board played on this machine: the bus frame
// receiver and sender of unit 1, the 160 x 160 screen with the panel's own glyphs
// (GNU Unifont, GBK texts turned into Unicode), bitmaps, backlight and the 32 LEDs,
// rendered to a PNG, and the keys a person or a test sends.
//
// Written from the bus and panel frame tables only: it shares no code with the
// terminal. Header-only so that tests drive panel::Panel directly.
//
// Bus frame: 68 n n 68 <payload> <8-bit payload sum> <80 | src << 3 | dst>, n 1..250.
#pragma once
#include <png.h>
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace panel {

constexpr int W = 160, H = 160;
constexpr int LEDS = 32;
constexpr const char* UNIFONT_HEX = "/usr/share/unifont/unifont.hex";

// --- glyphs -----------------------------------------------------------------

struct Glyph {
    int width = 0;                  // 8 or 16
    uint16_t rows[16] = {};         // bit (width - 1 - x) is pixel x
};

class Font {
public:
    bool load(const char* path = UNIFONT_HEX)
    {
        std::ifstream in(path);
        if (!in) return false;
        std::string line;
        while (std::getline(in, line)) {
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            const uint32_t cp = static_cast<uint32_t>(std::stoul(line.substr(0, colon), nullptr, 16));
            if (cp > 0xFFFF) continue;
            const std::string hex = line.substr(colon + 1);
            Glyph g;
            if (hex.size() == 32) g.width = 8;
            else if (hex.size() == 64) g.width = 16;
            else continue;
            const size_t per = static_cast<size_t>(g.width / 4);
            for (int r = 0; r < 16; ++r)
                g.rows[r] = static_cast<uint16_t>(std::stoul(hex.substr(static_cast<size_t>(r) * per, per), nullptr, 16));
            glyphs_[cp] = g;
        }
        return !glyphs_.empty();
    }
    const Glyph* find(uint32_t cp) const
    {
        auto it = glyphs_.find(cp);
        return it == glyphs_.end() ? nullptr : &it->second;
    }

private:
    std::map<uint32_t, Glyph> glyphs_;
};

// One GBK character (1 or 2 bytes) to its Unicode code point, 0xFFFD when unknown.
inline uint32_t gbk_to_unicode(const uint8_t* s, int n)
{
    iconv_t cd = iconv_open("UTF-32LE", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return 0xFFFD;
    char in[2] = {static_cast<char>(s[0]), n > 1 ? static_cast<char>(s[1]) : '\0'};
    char out[8] = {};
    char* ip = in;
    char* op = out;
    size_t il = static_cast<size_t>(n), ol = sizeof out;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || ol != 4) return 0xFFFD;
    return static_cast<uint8_t>(out[0]) | (static_cast<uint8_t>(out[1]) << 8) | (static_cast<uint8_t>(out[2]) << 16);
}

inline std::string gbk_to_utf8(const std::string& s)
{
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return s;
    std::string out(s.size() * 3 + 4, '\0');
    char* ip = const_cast<char*>(s.data());
    char* op = out.data();
    size_t il = s.size(), ol = out.size();
    while (il > 0) {
        if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
            if (ol == 0) break;
            *op++ = '?';
            --ol;
            ++ip;
            --il;
        }
    }
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

// --- bus frames ---------------------------------------------------------------

inline std::vector<uint8_t> make_frame(const std::vector<uint8_t>& payload, int src, int dst)
{
    std::vector<uint8_t> f = {0x68, static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size()), 0x68};
    uint8_t sum = 0;
    for (uint8_t b : payload) {
        f.push_back(b);
        sum = static_cast<uint8_t>(sum + b);
    }
    f.push_back(sum);
    f.push_back(static_cast<uint8_t>(0x80 | ((src & 7) << 3) | (dst & 7)));
    return f;
}

// Byte receiver of the bus: whole frames out, damaged ones counted.
class Receiver {
public:
    long good = 0, bad = 0;
    // Feeds one byte; true when it completed a frame (then `frame` holds it).
    bool feed(uint8_t c)
    {
        buf_.push_back(c);
        switch (state_) {
        case 0:
            // Bytes between frames are skipped; a frame that started and broke counts.
            if (c == 0x68) state_ = 1;
            else reset(false);
            break;
        case 1:
            n_ = c;
            state_ = 2;
            if (n_ < 1 || n_ > 250) reset(true);
            break;
        case 2:
            if (c == n_) state_ = 3;
            else reset(true);
            break;
        case 3:
            if (c == 0x68) { state_ = 4; sum_ = 0; }
            else reset(true);
            break;
        case 4:
            sum_ = static_cast<uint8_t>(sum_ + c);
            if (buf_.size() == static_cast<size_t>(n_) + 4) state_ = 5;
            break;
        case 5:
            if (c == sum_) state_ = 6;
            else reset(true);
            break;
        case 6:
            if ((c & 0x80) == 0) {
                reset(true);
                break;
            }
            frame = buf_;
            ++good;
            reset(false);
            return true;
        }
        return false;
    }
    // A gap on the line drops a partial frame.
    void gap()
    {
        if (!buf_.empty()) reset(true);
    }
    std::vector<uint8_t> frame;

private:
    void reset(bool count_bad)
    {
        if (count_bad) ++bad;
        buf_.clear();
        state_ = 0;
        sum_ = 0;
    }
    std::vector<uint8_t> buf_;
    int state_ = 0;
    int n_ = 0;
    uint8_t sum_ = 0;
};

// --- the panel --------------------------------------------------------------

class Panel {
public:
    bool pix[H][W] = {};                // true = dark pixel
    std::string text[H / 4];            // text cells by (y / 4), 20 columns of GBK bytes
    bool rev[H / 4][20] = {};           // the cell was last drawn reversed (focus, edit cursor)
    uint8_t leds[LEDS] = {};            // 0 off, 1 fast, 2 slow, 3 on
    int backlight = 0;
    int inits = 0, clears = 0;
    uint8_t pulse[32] = {};
    long frames_in = 0;
    int last_cmd = -1;
    bool changed = true;                // screen changed since the last render
    std::vector<uint8_t> program;       // bytes received by a download
    uint32_t program_len = 0;
    std::string program_name;
    bool program_done = false;

    explicit Panel(const Font* font) : font_(font) { clear(); }

    void clear()
    {
        std::memset(pix, 0, sizeof pix);
        std::memset(rev, 0, sizeof rev);
        for (auto& t : text) t.assign(20, ' ');
        changed = true;
    }

    // Draws one character (1 or 2 GBK bytes) with its top-left at (x, y).
    int draw_char(int x, int y, const uint8_t* s, int n, bool reverse)
    {
        const uint32_t cp = (n == 2) ? gbk_to_unicode(s, 2) : s[0];
        const Glyph* g = font_ ? font_->find(cp) : nullptr;
        const int w = (n == 2) ? 16 : 8;
        for (int r = 0; r < 16; ++r) {
            for (int c = 0; c < w; ++c) {
                bool on = false;
                if (g && c < g->width) on = (g->rows[r] >> (g->width - 1 - c)) & 1;
                if (reverse) on = !on;
                set_pix(x + c, y + r, on);
            }
        }
        changed = true;
        return w;
    }

    // Handles one frame for the panel; returns the payload the panel answers with
    // (empty when the frame is not for it).
    std::vector<uint8_t> handle(const std::vector<uint8_t>& f)
    {
        ++frames_in;
        const int n = f[1];
        const uint8_t* p = f.data() + 4;
        last_cmd = p[0];
        switch (p[0]) {
        case 0: break;
        case 1:
            ++inits;
            if (n >= 33) std::memcpy(pulse, p + 1, 32);
            clear();
            break;
        case 2:
            ++clears;
            clear();
            break;
        case 4: text_cmd(p, n); break;
        case 5: dot_cmd(p, n); break;
        case 8:
            if (n >= 2) backlight = p[1] ? 1 : 0;
            changed = true;
            break;
        case 9:
            if (n >= 9) {
                for (int i = 0; i < LEDS; ++i) {
                    const int k = i / 16, sh = (i % 16) * 2;
                    const uint32_t wv = p[1 + 4 * k] | (p[2 + 4 * k] << 8) | (p[3 + 4 * k] << 16) | (static_cast<uint32_t>(p[4 + 4 * k]) << 24);
                    leds[i] = static_cast<uint8_t>((wv >> sh) & 3);
                }
                changed = true;
            }
            break;
        case 0x0F: return download(p, n);
        default: break;
        }
        return {0x00, 0x00};
    }

    // The text grid as UTF-8 lines (rows with text only), for the dump.
    std::string dump() const
    {
        std::ostringstream o;
        o << "backlight " << (backlight ? "on" : "off") << "\n";
        for (int r = 0; r < H / 4; ++r) {
            if (text[r].find_first_not_of(' ') == std::string::npos) continue;
            char pre[16];
            std::snprintf(pre, sizeof pre, "y%03d |", r * 4);
            o << pre << gbk_to_utf8(text[r]) << "|\n";
        }
        o << "leds";
        for (int i = 0; i < LEDS; ++i) o << ' ' << int(leds[i]);
        o << "\n";
        return o.str();
    }

    // The reversed runs of the text grid (the focus, the edit cursor) as UTF-8
    // lines "y<row*4> x<column> |text|", for tests that follow the focus.
    std::string focus_dump() const
    {
        std::ostringstream o;
        for (int r = 0; r < H / 4; ++r) {
            for (int c = 0; c < 20;) {
                if (!rev[r][c]) {
                    ++c;
                    continue;
                }
                int e = c;
                while (e < 20 && rev[r][e]) ++e;
                char pre[24];
                std::snprintf(pre, sizeof pre, "y%03d x%02d |", r * 4, c);
                o << pre << gbk_to_utf8(text[r].substr(static_cast<size_t>(c), static_cast<size_t>(e - c))) << "|\n";
                c = e;
            }
        }
        return o.str();
    }

    // PNG: the screen at scale `s`, the LED strip (two rows of 16) below it.
    bool write_png(const std::string& path, int s = 2) const
    {
        const int led_h = 2 * 12 * s / 2 + 8;
        const int iw = W * s, ih = H * s + led_h;
        std::vector<uint8_t> rgb(static_cast<size_t>(iw * ih * 3), 40);
        const uint8_t fg[3] = {20, 30, 20};
        const uint8_t bg_on[3] = {170, 210, 120}, bg_off[3] = {90, 100, 80};
        const uint8_t* bg = backlight ? bg_on : bg_off;
        for (int y = 0; y < H * s; ++y)
            for (int x = 0; x < iw; ++x) {
                const uint8_t* c = pix[y / s][x / s] ? fg : bg;
                std::memcpy(&rgb[static_cast<size_t>((y * iw + x) * 3)], c, 3);
            }
        static const uint8_t led_rgb[4][3] = {{60, 60, 60}, {255, 40, 40}, {255, 170, 0}, {40, 220, 60}};
        const int cell = iw / 16;
        for (int i = 0; i < LEDS; ++i) {
            const int cx = (i % 16) * cell + cell / 2, cy = H * s + 4 + (i / 16) * (led_h - 8) / 2 + (led_h - 8) / 4;
            const int rad = cell / 3;
            for (int dy = -rad; dy <= rad; ++dy)
                for (int dx = -rad; dx <= rad; ++dx) {
                    if (dx * dx + dy * dy > rad * rad) continue;
                    const int x = cx + dx, y = cy + dy;
                    if (x < 0 || x >= iw || y < 0 || y >= ih) continue;
                    std::memcpy(&rgb[static_cast<size_t>((y * iw + x) * 3)], led_rgb[leds[i] & 3], 3);
                }
        }
        const std::string tmp = path + ".tmp";
        FILE* fp = std::fopen(tmp.c_str(), "wb");
        if (!fp) return false;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png ? png_create_info_struct(png) : nullptr;
        if (!png || !info || setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            std::fclose(fp);
            return false;
        }
        png_init_io(png, fp);
        png_set_IHDR(png, info, static_cast<png_uint_32>(iw), static_cast<png_uint_32>(ih), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < ih; ++y) png_write_row(png, &rgb[static_cast<size_t>(y * iw * 3)]);
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(fp);
        return std::rename(tmp.c_str(), path.c_str()) == 0;
    }

private:
    void set_pix(int x, int y, bool on)
    {
        if (x >= 0 && x < W && y >= 0 && y < H) pix[y][x] = on;
    }

    void text_cmd(const uint8_t* p, int n)
    {
        const int total = p[1];
        int i = 2;
        const int end = 2 + total < n ? 2 + total : n;
        while (i + 3 <= end) {
            const int x = p[i], y = p[i + 1], attr = p[i + 2] & 0xC0, cnt = p[i + 2] & 0x3F;
            i += 3;
            if (i + cnt > end) break;
            const bool reverse = attr & 0x80;
            int px = x;
            for (int j = 0; j < cnt;) {
                const int w = (p[i + j] > 0x80 && j + 1 < cnt) ? 2 : 1;
                draw_char(px, y, p + i + j, w, reverse);
                const int col = px / 8, row = y / 4;
                for (int k = 0; k < w; ++k)
                    if (row < H / 4 && col + k < 20) {
                        text[row][static_cast<size_t>(col + k)] = static_cast<char>(p[i + j + k]);
                        rev[row][col + k] = reverse;
                    }
                px += 8 * w;
                j += w;
            }
            i += cnt;
        }
    }

    void dot_cmd(const uint8_t* p, int n)
    {
        const int total = p[1];
        int i = 2;
        const int end = 2 + total < n ? 2 + total : n;
        while (i + 10 <= end) {
            auto le16 = [&](int k) { return static_cast<int16_t>(p[i + k] | (p[i + k + 1] << 8)); };
            const int x = le16(0), y = le16(2), w = le16(4), ex = le16(6), num = p[i + 9];
            i += 10;
            if (i + num > end || w <= 0) break;
            int cx = ex, cy = y;
            for (int b = 0; b < num; ++b) {
                for (int bit = 0; bit < 8; ++bit) set_pix(cx + bit, cy, (p[i + b] >> (7 - bit)) & 1);
                cx += 8;
                if (cx >= x + w) {
                    cx = x;
                    ++cy;
                }
            }
            i += num;
            changed = true;
        }
    }

    std::vector<uint8_t> download(const uint8_t* p, int n)
    {
        if (n < 4) return {0x0F, 0, 0};
        const uint8_t step = p[1];
        switch (step) {
        case 1:
            program.clear();
            program_done = false;
            program_name.assign(reinterpret_cast<const char*>(p + 4), strnlen(reinterpret_cast<const char*>(p + 4), static_cast<size_t>(n - 4)));
            break;
        case 2:
            if (n >= 8) program_len = (static_cast<uint32_t>(p[4]) << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
            break;
        case 3: program.insert(program.end(), p + 4, p + n); break;
        case 5: program_done = true; break;
        default: break;
        }
        return {0x0F, step, 1};
    }

    const Font* font_;
};

}  // namespace panel
