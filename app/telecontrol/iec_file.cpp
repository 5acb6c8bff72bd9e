// iec_file.cpp — private file service (type 210: directory, read, write in
// segments) and program update (type 211: start, finish, cancel).
//
// What a master may reach: a directory listing only of "/app/COMTRADE/",
// "/app/HISTORY/" and its kind directories, a read only of regular files there
// or in "/app/data/data/" (hf_dir decides on the resolved path), a write only of
// the program "plenwick" into "/tmp/" within this connection's update session.
// The update session is one for the device: the connection that started it
// owns it, and a finish installs only the bytes that session wrote.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "file_code.h"
#include "file_install_priv.h"
#include "hf_dir.h"
#include "hs_file.h"
#include "hs_log.h"
#include "iec101.h"
#include "iec101_priv.h"
#include "iec104.h"
#include "iec104_app.h"
#include "iec104_app_priv.h"
#include "iec104_priv.h"
#include "iec_queue.h"
#include "iec_queue_priv.h"
#include "iec_rcdname.h"
#include "iec_rcdname_priv.h"
#include "iec_svc.h"
#include "iec_svc_priv.h"
#include "iec_transfile.h"
#include "plat_clock.h"
#include "rt_file.h"
#include "rt_le.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "rt_time.h"
#include "sec_iec.h"
#include "run_set.h"
#include "sec_iec_priv.h"
#include "watchdog.h"

namespace {

constexpr uint8_t PKT_FILE = 2;
constexpr int LOG_OPERATE = 1;
constexpr int DIR_REPLY_MAX = 160;

uint32_t now_us() { return uint32_t(uint64_t(plat_clock_monotonic_ns()) / 1000u); }
uint64_t now_us64() { return uint64_t(plat_clock_monotonic_ns()) / 1000u; }
const TSET* set() { return pRunSet.load(std::memory_order_acquire); }

// The program's row may be installed over this engine: remote update allowed,
// or the security extension on (its signature check then decides).
bool program_allowed(int b104)
{
    const TSET* s = set();
    const int row = file_check(IEC_PROG_NAME, 2);
    return row >= 0 && file_install_allowed(row, b104 ? "104规约" : "101规约", s && s->bTT_ESAM) != 0;
}

int ioa_len(int b104) { return b104 ? 3 : 2; }

// A reply frame: IOA 0, packet type, op, then the body.
struct Reply {
    uint8_t buf[256];
    int o;
    Reply(int b104, uint8_t op) : buf{}, o(ioa_len(b104))
    {
        buf[o++] = PKT_FILE;
        buf[o++] = op;
    }
    void u8(uint8_t v) { buf[o++] = v; }
    void u32(uint32_t v)
    {
        put_le32(buf + o, v);
        o += 4;
    }
    void bytes(const void* p, int n)
    {
        std::memcpy(buf + o, p, size_t(n));
        o += n;
    }
};
// Octets of information (from the IOA on) that a reply may carry so that its
// frame stays within 255 bytes: an IEC 104 APDU has 12 octets before them, an
// IEC 101 frame its head up to the IOA plus the checksum and the end byte.
int reply_room(int b104) { return b104 ? 255 - 12 : 253 - IEC101_InfoAddr(); }

// The activation reply of ops 3 and 7 echoes the name only where it fits.
bool echo_fits(int b104, int nl) { return ioa_len(b104) + 4 + nl + 8 <= reply_room(b104); }

void send(void* pt, int b104, const Reply& r, uint8_t cot)
{
    iec_svc_send(pt, b104, r.buf, r.o, iec_svc_tf(pt, b104)->vsq, cot, 210);
}

QTYPE* rcd_queue(void* pt, int b104)
{
    if (!b104) return &static_cast<IEC101*>(pt)->rcd_qt;
    const IEC104_DEF* p = static_cast<IEC104_DEF*>(pt);
    return p->type == IEC104_TYPE_NET ? iec104_rcd_qt(p->cNetIndex) : nullptr;
}

void cp56(const struct timespec& t, uint8_t* out)
{
    struct tm tm {};
    const time_t secs = t.tv_sec;
    gmtime_r(&secs, &tm);
    const uint16_t ms = uint16_t(tm.tm_sec * 1000 + t.tv_nsec / 1000000);
    out[0] = uint8_t(ms);
    out[1] = uint8_t(ms >> 8);
    out[2] = uint8_t(tm.tm_min);
    out[3] = uint8_t(tm.tm_hour);
    out[4] = uint8_t(tm.tm_mday);
    out[5] = uint8_t(tm.tm_mon + 1);
    out[6] = uint8_t(tm.tm_year % 100);
}
void rtc_of(const uint8_t* c, rtc_time_t* r)
{
    r->ms = uint16_t(c[0] | c[1] << 8);
    r->min = c[2] & 0x3F;
    r->hour = c[3] & 0x1F;
    r->day = c[4] & 0x1F;   // day-of-week bits dropped
    r->month = c[5] & 0x0F;
    r->year = c[6] & 0x7F;
}

// ---- the device's update session -------------------------------------------
struct UpdateSession {
    void* owner = nullptr;
    int b104 = 0;
    std::vector<uint8_t> staged;   // the bytes this session wrote to "/tmp/plenwick"
    bool has_staged = false;
};
UpdateSession g_upd;

// Security channel of an instance (the chip's per-channel check results).
int chn_of(void* pt, int b104)
{
    return b104 ? static_cast<IEC104_DEF*>(pt)->chnl : static_cast<IEC101*>(pt)->chnl;
}

bool owns(void* pt, int b104) { return g_upd.owner != nullptr && g_upd.owner == pt && g_upd.b104 == b104; }
void end_session()
{
    g_upd.owner = nullptr;
    g_upd.staged.clear();
    g_upd.staged.shrink_to_fit();
    g_upd.has_staged = false;
}

void free_write(T_FILE* tf)
{
    std::free(tf->writebuf);
    tf->writebuf = nullptr;
    tf->bdatwriting = 0;
}

// ---- op 1 -------------------------------------------------------------------
void dir_echo(void* pt, const uint8_t* b, int n, int b104)
{
    T_FILE* tf = iec_svc_tf(pt, b104);
    uint32_t dir_id = 0;
    int cnt = 0;
    dir_file_struct* files = nullptr;
    if (n >= 7) {
        dir_id = get_le32(b + 2);
        const int nl = b[6];
        if (n >= 7 + nl + 1) {
            char name[256] = {};
            std::memcpy(name, b + 7, size_t(nl));
            const int cf = b[7 + nl];
            char path[80];
            const int w = nl == 0 ? -1 : std::snprintf(path, sizeof path, "%s%s/", name[0] == '/' ? "/app" : "/app/", name);
            // An empty name or one that does not fit the directory path lists nothing.
            if (w > 0 && w < int(sizeof tf->dirpath) && int(std::strlen(name)) == nl) {
                std::memcpy(tf->dirpath, path, size_t(w) + 1);
                rtc_time_t ts{}, te{};
                const bool times = n >= 7 + nl + 1 + 14;
                if (times) {
                    rtc_of(b + 8 + nl, &ts);
                    rtc_of(b + 15 + nl, &te);
                }
                if (!cf || times) files = hf_get_dir_file_n(dir_id, path, cf, &ts, &te, &cnt);
            }
        }
    }
    if (!files || cnt <= 0) {
        std::free(files);
        Reply r(b104, 2);
        r.u8(1);
        r.u32(dir_id);
        r.u8(0);
        r.u8(0);
        send(pt, b104, r, COT_REQ);
        return;
    }
    int i = 0;
    while (i < cnt) {
        Reply r(b104, 2);
        r.u8(0);
        r.u32(dir_id);
        const int follow_at = r.o;
        r.u8(0);
        const int count_at = r.o;
        r.u8(0);
        const int first = r.o;
        int k = 0;
        while (i < cnt && r.o - first <= DIR_REPLY_MAX) {
            const dir_file_struct& f = files[i];
            const int nl = int(strnlen(f.name, sizeof f.name));
            r.u8(uint8_t(nl));
            r.bytes(f.name, nl);
            r.u8(0);
            r.u32(f.file_size);
            cp56(f.file_time, r.buf + r.o);
            r.o += 7;
            ++i;
            ++k;
        }
        r.buf[follow_at] = i < cnt ? 1 : 0;
        r.buf[count_at] = uint8_t(k);
        send(pt, b104, r, COT_REQ);
    }
    std::free(files);
}

// ---- op 3 -------------------------------------------------------------------
void readfile_echo(void* pt, const uint8_t* b, int n, int b104)
{
    T_FILE* tf = iec_svc_tf(pt, b104);
    const int nl = n >= 3 ? b[2] : 0;
    Reply r(b104, 4);
    if (n < 3 || n < 3 + nl) {
        // The name is not all there: refused, with no name, so the master is answered.
        rt_printf("读文件: 文件名长度错误(len=%d,n=%d)\r\n", nl, n);
        r.u8(1);
        r.u8(0);
        r.u32(0);
        r.u32(0);
        send(pt, b104, r, COT_ACTCON);
        return;
    }
    char recv[256] = {};
    std::memcpy(recv, b + 3, size_t(nl));
    const char* slash = std::strrchr(recv, '/');
    const char* base = slash ? slash + 1 : recv;
    char path[160] = {};
    int w;
    if (std::strncmp(recv, "BAY", 3) == 0) {
        w = std::snprintf(path, sizeof path, "%s%s", HF_DIR_COMTRADE, base);
        rt_printf("-------传输文件%s激活\r\n", recv);
    } else {
        w = std::snprintf(path, sizeof path, "%s%s", tf->dirpath, base);
    }
    if (w < 0 || w >= int(sizeof path) || std::strlen(base) >= sizeof tf->readname) path[0] = 0;   // never a cut name
    iec_freefile(tf);
    // The current SOE or CO history file is written anew before it is read.
    for (int k = 0; k < 2; ++k)
        if (p_his_file[k] && base[0] && std::strcmp(base, p_his_file[k]) == 0) init_hs_file_event(k);
    uint32_t id = 0, len = 0;
    uint8_t* data = base[0] && path[0] ? hf_get_file_inf_n(path, &id, &len) : nullptr;
    const bool ok = data != nullptr && len > 0;
    const int echo = echo_fits(b104, nl) ? nl : 0;
    r.u8(ok ? 0 : 1);
    r.u8(uint8_t(echo));
    r.bytes(recv, echo);
    r.u32(0);
    r.u32(ok ? len : 0);
    send(pt, b104, r, COT_ACTCON);
    if (!ok) {
        std::free(data);
        return;
    }
    tf->id = 0;
    tf->filelenth = len;
    tf->offset = 0;
    tf->pfilebuf = data;
    tf->bTransing = 1;
    tf->bdatTraned = 0;
    tf->us0_file_trans = now_us64();
    std::memcpy(tf->readname, base, std::strlen(base) + 1);
}

// ---- op 6 -------------------------------------------------------------------
void readfile_sure(void* pt, const uint8_t* b, int n, int b104)
{
    T_FILE* tf = iec_svc_tf(pt, b104);
    if (n < 10 || !tf->pfilebuf || get_le32(b + 2) != tf->id) return;
    const uint32_t off = get_le32(b + 6);
    // Several segments are in flight at once: a confirmation that comes late
    // (for a segment before the last one sent) never sends the file again from
    // there; only a confirmation beyond the offset moves it.
    if (uint64_t(off) + IEC_FILE_SEG < tf->filelenth && off + IEC_FILE_SEG > tf->offset) {
        tf->offset = off + IEC_FILE_SEG;
        tf->bTransing = 1;
        tf->bdatTraned = 0;
        tf->us0_file_trans = now_us64();
    }
}

// ---- op 7 -------------------------------------------------------------------
void writefile_echo(void* pt, const uint8_t* b, int n, int b104)
{
    T_FILE* tf = iec_svc_tf(pt, b104);
    const int nl = n >= 3 ? b[2] : 0;
    if (n < 3 || n < 3 + nl + 8) {
        // The name, file id or size is not all there: refused, with no name.
        rt_printf("写文件: 文件名长度错误(len=%d,n=%d)\r\n", nl, n);
        free_write(tf);
        Reply r(b104, 8);
        r.u8(2);
        r.u8(0);
        r.u32(0);
        r.u32(0);
        send(pt, b104, r, COT_ACTCON);
        return;
    }
    char name[64] = {};
    std::memcpy(name, b + 3, size_t(nl < 63 ? nl : 63));
    const uint32_t id = get_le32(b + 3 + nl), size = get_le32(b + 7 + nl);
    free_write(tf);
    std::snprintf(tf->wfilename, sizeof tf->wfilename, "/tmp/%s", name);
    std::snprintf(tf->updatefilename, sizeof tf->updatefilename, "%s", name);
    tf->wId = id;
    tf->wfilelenth = size;
    tf->wreceived = 0;
    rt_printf("\r\n%s wlenth=%d", tf->wfilename, int(size));
    // Only the program itself, only within this connection's update session, and
    // only where remote update is allowed (or the security extension checks it).
    uint8_t result = 2;
    if (int(std::strlen(name)) == nl && std::strcmp(name, IEC_PROG_NAME) == 0 && owns(pt, b104) &&
        program_allowed(b104))
        result = size >= IEC_WRITE_MAX ? 3 : 0;
    if (result == 0 && size == 0) result = 1;
    const int echo = echo_fits(b104, nl) ? nl : 0;
    Reply r(b104, 8);
    r.u8(result);
    r.u8(uint8_t(echo));
    r.bytes(b + 3, echo);
    r.u32(id);
    r.u32(size);
    send(pt, b104, r, COT_ACTCON);
    if (result != 0) return;
    tf->writebuf = static_cast<uint8_t*>(std::calloc(size, 1));
    if (!tf->writebuf) {
        rt_printf("%s:rt_malloc eror\r\n", "iec_writefile_echo");
        return;
    }
    g_upd.has_staged = false;
    g_upd.staged.clear();
    tf->bdatwriting = 1;
    tf->us0_file_write = now_us64();
}

// ---- op 9 -------------------------------------------------------------------
void writefile_sure(void* pt, const uint8_t* b, int n, int b104)
{
    T_FILE* tf = iec_svc_tf(pt, b104);
    if (n < 12) return;
    const uint32_t id = get_le32(b + 2), off = get_le32(b + 6);
    const int dlen = n - 12;
    const uint8_t* data = b + 11;
    const uint8_t sum = b[n - 1];
    tf->us0_file_write = now_us64();
    uint8_t result = 0;
    bool done = true;
    if (!tf->bdatwriting || !tf->writebuf) {
        result = 1;
    } else if (id != tf->wId) {
        rt_printf("写文件: %s ID不一致! id=%d,wId=%d\r\n", tf->wfilename, int(id), int(tf->wId));
        result = tf->bUpdateCancel ? 1 : 4;
        tf->bUpdateCancel = 0;
    } else if (tf->bUpdateCancel) {
        tf->bUpdateCancel = 0;
        result = 1;
    } else {
        uint8_t s = 0;
        for (int i = 0; i < dlen; ++i) s = uint8_t(s + data[i]);
        // A segment continues where the received bytes end, inside the declared
        // size, with its own checksum; anything else ends the write unwritten.
        if (s != sum || off != tf->wreceived || uint64_t(off) + uint64_t(dlen) > tf->wfilelenth) {
            rt_printf("写文件: %s 数据段错误 offset=%u len=%d received=%u\r\n", tf->wfilename, unsigned(off), dlen,
                      unsigned(tf->wreceived));
            result = 1;
        } else {
            std::memcpy(tf->writebuf + off, data, size_t(dlen));
            tf->wreceived = off + uint32_t(dlen);
            if (tf->wreceived < tf->wfilelenth) {
                done = false;
                const TSET* st = set();
                if (!b104 && st && st->bTT_101Transsure) {
                    Reply r(b104, 10);
                    r.u32(id);
                    r.u32(off);
                    r.u8(0);
                    send(pt, b104, r, COT_REQ);
                }
            } else {
                // A fresh file renamed onto the staged name: a link standing
                // there is replaced, never written through.
                const int wr = rt_file_write_new(tf->wfilename, tf->writebuf, tf->wfilelenth, 0644);
                if (wr == -1) {
                    rt_printf("\r\n写文件: %s 创建失败!\r\n", tf->wfilename);
                    result = 1;
                } else {
                    const int w = wr == 0 ? int(tf->wfilelenth) : -1;
                    rt_printf("\r\n写文件: %s 返回%d  filelenth=%d\r\n", tf->wfilename, w, int(tf->wfilelenth));
                    result = wr == 0 ? 0 : 3;
                    if (result == 0 && owns(pt, b104)) {
                        g_upd.staged.assign(tf->writebuf, tf->writebuf + tf->wfilelenth);
                        g_upd.has_staged = true;
                        // A signed check made before these bytes were staged does not cover them.
                        sec_md5_start(chn_of(pt, b104));
                    }
                }
            }
        }
    }
    if (!done) return;
    free_write(tf);
    Reply r(b104, 10);
    r.u32(id);
    r.u32(off);
    r.u8(result);
    send(pt, b104, r, COT_REQ);
}

// The staged file is still the session's own: a regular file with one name (no
// link put in its place) holding exactly the bytes the session wrote.
bool staged_is_ours(const char* path)
{
    if (!g_upd.has_staged) return false;
    uint8_t* got = nullptr;
    size_t n = 0;
    const std::vector<uint8_t>& want = g_upd.staged;
    const bool same = rt_file_load_own(path, &got, &n) == 0 && n == want.size() && std::memcmp(got, want.data(), n) == 0;
    std::free(got);
    return same;
}

// Installs the staged program: 1 installed, 0 not (nothing changed).
int install(void* pt, int b104)
{
    T_FILE* tf = iec_svc_tf(pt, b104);
    char cand[80];
    std::snprintf(cand, sizeof cand, "/app/%s", tf->updatefilename);
    rt_printf("\r\n程序升级:->%s\r\n", cand);
    if (std::strcmp(cand, IEC_PROG_PATH) != 0) return 0;
    const int row = file_check(tf->updatefilename, 2);
    if (row < 0) return 0;
    char staged[96], target[96], backup[100];
    std::snprintf(staged, sizeof staged, "/tmp/%s", g_file_item[row].file_name);
    if (!program_allowed(b104)) {
        rt_file_del(staged);
        return 0;
    }
    if (file_item_path(row, target, sizeof target) != 0) return 0;
    std::snprintf(backup, sizeof backup, "%s_1", target);
    const TSET* s = set();
    const bool esam = s && s->bTT_ESAM;
    // The session's own bytes are what is checked and installed; the staged
    // file must still hold them, but is never read again after this.
    const uint8_t* data = g_upd.staged.data();
    const size_t size = g_upd.staged.size();
    int ret = staged_is_ours(staged) ? 0 : -20;
    file_install_point(staged, INSTALL_TAKEN);
    if (ret == 0) ret = file_check_info(row, data, size);
    // A program that cannot run on this machine fails like a wrong checksum;
    // the signed check below still runs and still reports its result.
    if (ret == 0) ret = file_check_code(row, data, size, b104 ? "104规约" : "101规约");
    const int md5 = esam ? sec_update_verify(chn_of(pt, b104), data, uint32_t(size)) : -1;
    // A failed signed check is reported to the master with its result frame,
    // also when the finish is refused for it.
    if (esam && md5 > 0) {
        if (b104) static_cast<IEC104_DEF*>(pt)->bEchosecmd5 = 1;
        else static_cast<IEC101*>(pt)->bEchosecmd5 = 1;
    }
    if (ret != 0 || (esam && md5 != 0)) {
        rt_printf("\r\n%s 升级失败! ret=%d g_sec_md5_ret=%d\r\n", staged, ret, md5);
        rt_file_del(staged);
        return 0;
    }
    file_install_point(staged, INSTALL_CHECKED);
    watchdog_feed_mainloop_50s();
    // The old program is kept as "_1"; the name holds the old or the new
    // program, runnable, at every step (file_install_keep).
    if (file_install_keep(row, data, size, backup) != 0) {
        rt_printf("\r\n%s 升级失败! 安装出错\r\n", staged);
        rt_file_del(staged);
        return 0;
    }
    rt_file_del(staged);
    char text[160];
    std::snprintf(text, sizeof text, "文件更新%s%s", g_file_item[row].file_dir, g_file_item[row].file_name);
    log_str_time(LOG_OPERATE, text, 1, 0);
    std::snprintf(text, sizeof text, "%s updated", g_file_item[row].file_name);
    load_hs_log_rcd(11, 1, nullptr, text, 1);
    rt_printf("\r\n%s 程序升级完毕，等待复位\r\n", target);
    tf->bUpdateReset = 1;
    tf->us0_updatereset = now_us();
    return 1;
}

void update_reply(void* pt, int b104, uint8_t cot, uint8_t ctype)
{
    uint8_t d[4] = {};
    d[ioa_len(b104)] = ctype;
    iec_svc_send(pt, b104, d, ioa_len(b104) + 1, 0, cot, 211);
}

}  // namespace

void iec_freefile(T_FILE* tf)
{
    if (!tf || !tf->pfilebuf) return;
    rt_printf("\r\n文件节传输完毕，释放内存，文件ID:%d 长度:%d\r\n", int(tf->id), int(tf->filelenth));
    std::free(tf->pfilebuf);
    tf->pfilebuf = nullptr;
    tf->bTransing = 0;
    tf->bdatTraned = 0;
}

int iec_file_app(void* pt, const uint8_t* buf, uint8_t cot, int n, int b104)
{
    (void)cot;
    if (!pt || !buf || n < 2 || buf[0] != PKT_FILE) return -1;
    switch (buf[1]) {
    case 1: dir_echo(pt, buf, n, b104); return 0;
    case 3: readfile_echo(pt, buf, n, b104); return 0;
    case 6: readfile_sure(pt, buf, n, b104); return 0;
    case 7: writefile_echo(pt, buf, n, b104); return 0;
    case 9: writefile_sure(pt, buf, n, b104); return 0;
    default: return -1;
    }
}

void iec_readfile_send(void* pt, int b104)
{
    T_FILE* tf = iec_svc_tf(pt, b104);
    if (!tf || !tf->bTransing || !tf->pfilebuf || tf->offset >= tf->filelenth) return;
    const uint32_t left = tf->filelenth - tf->offset;
    const uint32_t seg = left > IEC_FILE_SEG ? IEC_FILE_SEG : left;
    const bool last = seg == left;
    Reply r(b104, 5);
    r.u32(tf->id);
    r.u32(tf->offset);
    r.u8(last ? 0 : 1);
    uint8_t sum = 0;
    for (uint32_t i = 0; i < seg; ++i) sum = uint8_t(sum + tf->pfilebuf[tf->offset + i]);
    r.bytes(tf->pfilebuf + tf->offset, int(seg));
    r.u8(sum);
    send(pt, b104, r, COT_REQ);
    const TSET* st = set();
    if (!b104 && st && st->bTT_101Transsure) tf->bTransing = 0;
    else tf->offset += seg;
    tf->bdatTraned = 1;
    tf->us0_file_trans = now_us64();
    if (!last) return;
    // The head record name leaves its queue only when this read was that file.
    QTYPE* q = rcd_queue(pt, b104);
    if (q && del_data_queue_if(q, tf->readname, int32_t(sizeof tf->readname)) == 0 && b104)
        rt_printf("---------文件传输结束,清缓存\r\n");
    log_str_time(LOG_OPERATE, "文件传输结束", 1, 0);
    iec_freefile(tf);
}

int iec_pro_update(void* pt, uint8_t cot, uint8_t ctype, int b104)
{
    T_FILE* tf = iec_svc_tf(pt, b104);
    if (!tf) return 0;
    const bool start = (ctype & 0x80) != 0;
    if (start && cot == COT_ACT) {
        if (g_upd.owner && !owns(pt, b104)) {
            rt_printf("\r\n升级启动被拒绝: 另一连接正在升级\r\n");
            update_reply(pt, b104, COT_ACTCON | COT_NEG, ctype);
            return 0;
        }
        end_session();
        g_upd.owner = pt;
        g_upd.b104 = b104;
        tf->bUpdateStart = 1;
        tf->bUpdateCancel = 0;
        tf->updatefilename[0] = 0;
        rt_printf("\r\n升级启动");
        update_reply(pt, b104, COT_ACTCON, ctype);
    } else if (!start && cot == COT_DEACT) {
        if (!owns(pt, b104)) {
            update_reply(pt, b104, COT_DEACTCON | COT_NEG, ctype);
            return 0;
        }
        tf->bUpdateStart = 0;
        tf->bUpdateCancel = 1;
        tf->updatefilename[0] = 0;
        free_write(tf);
        rt_file_del("/tmp/plenwick");
        end_session();
        update_reply(pt, b104, COT_DEACTCON, ctype);
    } else if (!start && cot == COT_ACT) {
        if (!owns(pt, b104)) {
            rt_printf("\r\n升级结束被拒绝: 本连接未启动升级\r\n");
            update_reply(pt, b104, COT_ACTCON | COT_NEG, ctype);
            return 0;
        }
        tf->bUpdateStart = 0;
        const int ok = install(pt, b104);
        end_session();
        if (!ok) rt_printf("\r\n升级失败\r\n");
        update_reply(pt, b104, ok ? COT_ACTCON : uint8_t(COT_ACTCON | COT_NEG), ctype);
    } else {
        update_reply(pt, b104, 45, ctype);
    }
    return 0;
}

int iec_update_owner(void* pt, int b104) { return owns(pt, b104) ? 1 : 0; }

void iec_svc_reset(void* pt, int b104)
{
    T_FILE* tf = iec_svc_tf(pt, b104);
    RMT_SET_DATA* tr = iec_svc_tr(pt, b104);
    IEC_PAR_LOG* lg = iec_svc_plog(pt, b104);
    if (!tf) return;
    iec_freefile(tf);
    tf->bTransing = tf->bdatTraned = 0;
    free_write(tf);
    if (owns(pt, b104)) {
        tf->bUpdateStart = 0;
        tf->updatefilename[0] = 0;
        end_session();
    }
    std::memset(tr, 0, sizeof *tr);
    lg->CountPreset = lg->CountSet = 0;
    std::memset(lg->WrongCount, 0, sizeof lg->WrongCount);
    lg->ctrlParTime = 0;
    lg->bSetParaDisable = 0;
    lg->rmt_str_cnt = 0;
    lg->iec_set_section = 0;
}
