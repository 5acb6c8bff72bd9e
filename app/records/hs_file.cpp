// hs_file.cpp — names, shared conventions and the whole rebuilds of the SOE, CO,
// FLOWREV and ULOG history files (see header).
#include "hs_file_priv.h"

#include "hs_list_priv.h"
#include "hs_log_priv.h"
#include "records_hooks.h"
#include "rt_file.h"
#include "rt_format.h"
#include "rt_le.h"
#include "rt_printf.h"
#include "run_set.h"
#include "soe_def.h"
#include "sw_obj.h"
#include "plat_clock.h"
#include "plat_path.h"
#include "sys_time.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <vector>

// Indexed by kind, then by format: column 0 is the msg name, column 1 the xml name. An X stands
// for one decimal digit, which is how hs_is_kind_file matches dated names, so a form must not
// contain a literal capital X.
const char* const history_file_name[HS_KIND_NUM][2] = {
    {"soe.msg", "soe.xml"},
    {"co.msg", "co.xml"},
    {"fixptXXXXXXXX.msg", "fixptXXXXXXXX.xml"},
    {"exvXXXXXXXX.msg", "exvXXXXXXXX.xml"},
    {"frzXXXXXXXX.msg", "frzXXXXXXXX.xml"},
    {"flowrev.msg", "flowrev.xml"},
    {"ulog.msg", "ulog.xml"},
};
// Same kind order as history_file_name. Each entry ends in a slash because hs_kind_path joins
// directory and name without adding one.
const char* const history_file_dir[HS_KIND_NUM] = {
    "/app/HISTORY/SOE/", "/app/HISTORY/CO/", "/app/HISTORY/FIXPT/", "/app/HISTORY/EXV/",
    "/app/HISTORY/FRZ/", "/app/HISTORY/FLOWREV/", "/app/HISTORY/ULOG/",
};
// Name in use for each kind, starting with the msg forms. For the three dated kinds it stays a
// pattern with X digits and is not the name of a real file.
const char* p_his_file[HS_KIND_NUM] = {
    history_file_name[0][0], history_file_name[1][0], history_file_name[2][0], history_file_name[3][0],
    history_file_name[4][0], history_file_name[5][0], history_file_name[6][0],
};

// Indexed by kind: 0 is SOE, 1 is CO. init_hs_file_event fills an entry after each rebuild it
// runs.
history_rcd_file event_rcd_file[2];
history_rcd_file flowrev_rcd_file, log_rcd_file;
rcd_file_info soe_file_info, yk_file_info, exv_file_info, fixpt_file_info, frz_file_info, flowrev_file_info,
    log_file_info;

// Switches the names only. The content format comes from hs_is_msg at each rebuild, so bMsg has to
// agree with that setting, or xml text would land under a msg name and the readers would look for
// the wrong markers.
void hs_select_file_names(int bMsg)
{
    for (int k = 0; k < HS_KIND_NUM; ++k) p_his_file[k] = history_file_name[k][bMsg ? 0 : 1];
}

// ---- shared helpers ------------------------------------------------------------------

int hs_is_msg(void)
{
    // The run set is held just long enough to copy one flag. Every acquire needs its release, so
    // no return may come between the two.
    const TSET* s = runset_acquire();
    const int msg = s->bTT_MsgFile ? 1 : 0;
    runset_release(s);
    return msg;
}

std::string hs_dev_name(void)
{
    // The hook is copied to a local so that the null test and the call use the same pointer. A
    // missing hook or a non-zero result gives the default name.
    char buf[32];
    const auto fixed_arg = g_records_hooks.fixed_arg;
    if (!fixed_arg || fixed_arg(7, buf, sizeof buf) != 0) return HS_DEV_NAME_DEFAULT;
    buf[sizeof buf - 1] = 0;
    return buf;
}

// With checked set, the result is exactly HS_TERMINAL_ID_LEN characters: the real id, or all X
// when it is unavailable or of another length. Without it, the id is cut to that length, may be
// shorter, and is empty on failure.
std::string hs_terminal_id(bool checked)
{
    char buf[32];
    const auto fixed_arg = g_records_hooks.fixed_arg;
    const bool ok = fixed_arg && fixed_arg(8, buf, sizeof buf) == 0;
    // Terminated before strlen or strnlen can run, so a hook that fills the whole buffer cannot
    // make them read past its end.
    buf[sizeof buf - 1] = 0;
    if (checked) {
        if (!ok || std::strlen(buf) != HS_TERMINAL_ID_LEN) return std::string(HS_TERMINAL_ID_LEN, 'X');
        return buf;
    }
    if (!ok) return "";
    return std::string(buf, strnlen(buf, HS_TERMINAL_ID_LEN));
}

// Works in two passes: GBK to UTF-8, then XML escaping. Escaping has to come second, because a GBK
// trail byte can have the same value as an ASCII character and must not be tested on its own. Null
// or empty input gives an empty string.
std::string hs_xml_attr(const char* gbk)
{
    std::string utf8;
    if (gbk != nullptr && *gbk != 0) {
        iconv_t cd = iconv_open("UTF-8", "GBK");
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            std::string in(gbk);
            // A two-byte GBK character becomes at most three UTF-8 bytes and a replaced byte
            // becomes one, so three output bytes per input byte is enough.
            std::string out(in.size() * 3 + 4, '\0');
            char* ip = in.data();
            size_t il = in.size();
            char* op = out.data();
            size_t ol = out.size();
            // iconv stops at the first bad or incomplete sequence with ip, il, op and ol already
            // moved past the converted part. The loop replaces one byte and resumes there, so il
            // shrinks on each round and the loop ends.
            while (il > 0) {
                if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1)) break;
                // A byte that is no GBK character becomes '?' so the text stays valid UTF-8.
                if (ol == 0) break;
                *op++ = '?';
                --ol;
                ++ip;
                --il;
            }
            iconv_close(cd);
            utf8.assign(out.data(), static_cast<size_t>(op - out.data()));
        } else {
            // Without a converter only ASCII is kept. Each other byte becomes its own '?', so one
            // double-byte character shows as two.
            for (const char* p = gbk; *p; ++p) utf8 += (static_cast<unsigned char>(*p) < 0x80) ? *p : '?';
        }
    }
    std::string esc;
    for (char c : utf8) {
        switch (c) {
        case '&': esc += "&amp;"; break;
        case '<': esc += "&lt;"; break;
        case '>': esc += "&gt;"; break;
        case '"': esc += "&quot;"; break;
        case '\'': esc += "&apos;"; break;
        default:
            // Control characters are not allowed in XML 1.0 text.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') esc += c;
            break;
        }
    }
    return esc;
}

// Formats into a stack buffer first and goes to the heap only for long text. A formatting error
// appends nothing. The arguments must not point into *s, since append may move its storage.
void hs_appendf(std::string* s, const char* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the full length without the terminator. A result of 511 fits the 512-byte
    // buffer, while 512 was cut and takes the second pass with 513 bytes.
    if (static_cast<size_t>(n) < sizeof buf) {
        s->append(buf, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    // The first vsnprintf used up ap, so the list has to be started again before it is read a
    // second time.
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    s->append(big.data(), static_cast<size_t>(n));
}

// The year counts from 2000, and ms holds the seconds as well, as milliseconds within the minute.
// Year 24 with ms 9012 gives "2024-...:09.012", from 9012 / 1000 = 9 and 9012 % 1000 = 12.
void hs_append_time(std::string* s, const rtc_time_t& t)
{
    hs_appendf(s, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year + 2000, t.month, t.day, t.hour, t.min, t.ms / 1000,
               t.ms % 1000);
}

// kind is used as an index unchecked, so callers must pass 0 to HS_KIND_NUM - 1. The result is the
// fixed path the rt_file functions take; direct system calls in this folder pass it through
// plat_path_str first.
std::string hs_kind_path(int kind, const char* name)
{
    return std::string(history_file_dir[kind]) + name;
}

// Returns 0 when published, -2 when the file could not be opened, -3 when a later step failed.
// Callers print their own message for -2 only, since -3 has already been reported through
// rt_file_write_failed.
int hs_write_replace(const char* fixed, const std::string& text)
{
    // Written whole under a fresh hidden name beside the file and synced before
    // the rename publishes it: a rename of unsynced data can leave an empty file
    // behind a power loss, and the dated file it replaced is gone by then.
    const int w = rt_file_write_new(fixed, text.data(), text.size(), HS_FILE_MODE);
    if (w == 0) return 0;
    // No fresh file could be made, or a directory stands at the name: the file
    // cannot be opened, which the callers report.
    if (w == -1 || errno == EISDIR) return -2;
    rt_file_write_failed(fixed, errno);
    return -3;
}

// True when the name fits either format of the kind, whichever is in use. Lengths must match
// exactly and an X takes any digit, so fixpt20240115.msg fits, and so does fixpt99999999.msg: the
// date itself is not checked.
int hs_is_kind_file(int kind, const char* name)
{
    if (kind < 0 || kind >= HS_KIND_NUM || name == nullptr) return 0;
    for (const char* form : history_file_name[kind]) {
        const size_t n = std::strlen(form);
        if (std::strlen(name) != n) continue;
        size_t i = 0;
        while (i < n && (form[i] == 'X' ? name[i] >= '0' && name[i] <= '9' : name[i] == form[i])) ++i;
        if (i == n) return 1;
    }
    return 0;
}

// Removes temporary files left in the history directories and returns how many were deleted. A
// name counts only if it is prefix, valid history name of that same directory, and suffix. A
// directory that cannot be opened is skipped.
int hs_drop_temporaries()
{
    const size_t pre = std::strlen(HS_TMP_PREFIX), ext = std::strlen(HS_TMP_SUFFIX);
    int dropped = 0;
    for (int k = 0; k < HS_KIND_NUM; ++k) {
        DIR* d = ::opendir(plat_path_str(history_file_dir[k]).c_str());
        if (d == nullptr) continue;
        // Names are collected first and deleted after closedir, because whether readdir still
        // returns the right entries is not defined once the directory changes under it.
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            // The length test comes first: it keeps the two compares and the later substr in
            // range, and rejects a name made of prefix and suffix alone.
            if (n.size() <= pre + ext || n.compare(0, pre, HS_TMP_PREFIX) != 0 ||
                n.compare(n.size() - ext, ext, HS_TMP_SUFFIX) != 0)
                continue;
            if (!hs_is_kind_file(k, n.substr(pre, n.size() - pre - ext).c_str())) continue;   // not of the history
            struct stat st{};
            // AT_SYMLINK_NOFOLLOW examines a link itself and not its target. Entries of another
            // owner and directories are left alone, as is anything that cannot be examined.
            if (::fstatat(::dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid() ||
                S_ISDIR(st.st_mode))
                continue;
            names.push_back(n);
        }
        ::closedir(d);
        for (const std::string& n : names)
            if (rt_file_del(hs_kind_path(k, n.c_str()).c_str()) == 0) ++dropped;
    }
    return dropped;
}

// Returns 0 with the whole content, -1 if the open failed, -2 if the size or the read failed. An
// empty file is a success with empty text. After a short read *out is full-sized but not fully
// valid, so use it only on 0.
int hs_read_whole(const char* fixed, std::string* out)
{
    out->clear();
    const int fd = rt_file_open(fixed, O_RDONLY, 0);
    if (fd < 0) return -1;
    const int size = rt_file_getfile_size(fd);
    if (size < 0) {
        rt_file_close(fd, 0);
        return -2;
    }
    out->resize(static_cast<size_t>(size));
    long pos = 0;
    const int n = size ? rt_file_read(fd, out->data(), out->size(), &pos) : 0;
    rt_file_close(fd, 0);
    if (n != size) {
        rt_printf("%s:%s read error:file_len=%d,ret=%d!\r\n", "hs_read_whole", fixed, size, n);
        return -2;
    }
    return 0;
}

rtc_time_t hs_now(void)
{
    rtc_time_t t{};
    sys_time_get(&t);
    return t;
}

namespace {
bool has_double_byte(const char* s)
{
    // Looks for two neighbouring bytes that both have the top bit set. Testing s[1] as well stops
    // the loop at the last character, and an empty string fails on s[0] before s[1] is read.
    for (; s[0] && s[1]; ++s)
        if ((static_cast<unsigned char>(s[0]) & 0x80) && (static_cast<unsigned char>(s[1]) & 0x80)) return true;
    return false;
}
}  // namespace

// indexno counts from 1. Owner 0 selects the public table and owners 1 to SW_REC_NUM share one
// switch table. Out-of-range points, unknown units and double-byte unit names all give "", so the
// result is never null.
const char* hs_ac_unit(uint8_t owner, uint8_t indexno)
{
    const mea_desc* d = nullptr;
    if (owner == 0 && indexno >= 1 && indexno <= PUB_AC_NUM) d = &g_pub_ac_desc[indexno - 1];
    else if (owner >= 1 && owner <= SW_REC_NUM && indexno >= 1 && indexno <= SW_AC_NUM) d = &g_sw_ac_desc[indexno - 1];
    if (d == nullptr || d->unit >= UNIT_NUM || g_unit[d->unit].name == nullptr) return "";
    const char* n = g_unit[d->unit].name;
    return has_double_byte(n) ? "" : n;
}

const char* hs_dd_unit(uint8_t indexno)
{
    // The range test must precede the table access: index 0 would otherwise read entry -1.
    if (indexno < 1 || indexno > SW_DD_NUM) return "";
    const mea_desc& d = g_dd_desc[indexno - 1];
    if (d.unit >= UNIT_NUM || g_unit[d.unit].name == nullptr) return "";
    return g_unit[d.unit].name;
}

bool hs_same_date(const rtc_time_t& a, const rtc_time_t& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

// ---- whole rebuilds --------------------------------------------------------------------

namespace {

constexpr const char* XML_HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<DataFile>\r\n";
constexpr const char* XML_TAIL = "</DataFile>\r\n";

// Indexed by the stage byte of a CO record, as is the XML table below. Two-character labels carry
// four spaces to reach the display width of the four-character ones.
const char* const CO_STAGE_MSG[8] = {"选择    ", "执行    ", "撤销    ", "选择确认",
                                      "执行确认", "撤销确认", "否定应答", "执行结束"};
const char* const CO_STAGE_XML[8] = {"select",         "oper",         "cancle", "select confirm",
                                      "oper confirm", "cancle confirm", "nack",   "oper finish"};
const char* const CO_VALUE_MSG[2] = {"分", "合"};

// Decodes the 8-byte record time: ms in bytes 0-1, low byte first, then minute, hour, day, month,
// and the year in bytes 6-7. No field is range-checked.
rtc_time_t rec_time(const uint8_t* p)
{
    rtc_time_t t{};
    t.ms = get_le16(p);
    t.min = p[2];
    t.hour = p[3];
    t.day = p[4];
    t.month = p[5];
    t.year = get_le16(p + 6);
    return t;
}

// Compact time for XML attributes. Year 24, 5 March, 07:08 with ms 9012 gives 240305_070809_012,
// or 20240305_070809_012 with a four-digit year.
void append_xml_tm(std::string* s, const rtc_time_t& t, bool with_ms, bool four_digit_year)
{
    if (four_digit_year) hs_appendf(s, "%04d", t.year + 2000);
    else hs_appendf(s, "%02d", t.year % 100);
    hs_appendf(s, "%02d%02d_%02d%02d%02d", t.month, t.day, t.hour, t.min, t.ms / 1000);
    if (with_ms) hs_appendf(s, "_%03d", t.ms % 1000);
}

// Directory entry of a rebuilt file: its name, length and change time.
void take_entry(history_rcd_file* f, int kind)
{
    const std::string path = plat_path_str(hs_kind_path(kind, p_his_file[kind]).c_str());
    rt::snprintf(f->name, sizeof f->name, "%s", p_his_file[kind]);
    f->handle = -1;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        f->len = 0;
        return;
    }
    f->len = static_cast<uint32_t>(st.st_size);
    // st_mtime counts UTC seconds; 28800 seconds moves it on by 8 hours before it is split into
    // date and time. When stat fails, only the length is cleared and create_time keeps its earlier
    // value.
    struct timespec ts {st.st_mtime + 28800, 0};
    timespec_to_rtc(ts, &f->create_time, 0);
}

// Rebuilds the text from the whole list, whose records count from 1. Unreadable records are
// skipped and numbering follows written, so the file shows no gaps. Bytes 0-1 are the point, high
// byte first, 2-9 the time and 10 the value.
int build_soe(bool msg, std::string* out)
{
    const uint32_t n = soeList.listNum;
    if (n > HS_SOE_MAX) return -3;
    std::string body;
    uint32_t written = 0;
    for (uint32_t i = 1; i <= n; ++i) {
        uint8_t r[HS_SOE_REC];
        if (readListData(&soeList, i, r) != static_cast<int>(HS_SOE_REC)) continue;
        const uint16_t cp = static_cast<uint16_t>(r[0] << 8 | r[1]);
        const rtc_time_t t = rec_time(r + 2);
        ++written;
        if (msg) {
            // The line break goes before each record but the first, so the last record is followed
            // only by the closing "\n" of the file.
            if (written > 1) body += "\r\n";
            hs_appendf(&body, "第%04u条SOE：0x%04x,%d,", written, cp, r[10]);
            hs_append_time(&body, t);
        } else {
            hs_appendf(&body, "  <DI ioa=\"%d\" tm=\"", cp);
            append_xml_tm(&body, t, true, false);
            hs_appendf(&body, "\" val=\"%d\" />\r\n", r[10]);
        }
    }
    if (msg) {
        // The count is the number of records really written.
        hs_appendf(out, "文件头：soe.msg,v1.0\r\n%.24s,%04u,02\r\n", hs_terminal_id(false).c_str(), written);
        *out += body;
        *out += "\n";
    } else {
        *out += XML_HEAD;
        hs_appendf(out, " <Header fileType=\"SOE\" fileVer=\"1.00\" devName=\"%s\" />\r\n",
                   hs_xml_attr(hs_dev_name().c_str()).c_str());
        hs_appendf(out, " <DataRec num=\"%04u\">\r\n", written);
        *out += body;
        *out += " </DataRec>\r\n";
        *out += XML_TAIL;
    }
    return 0;
}

// Same layout as an SOE record, with the stage added in byte 11. Unlike an unreadable record,
// which is skipped, one with a bad stage or value fails the whole build.
int build_co(bool msg, std::string* out)
{
    const uint32_t n = coList.listNum;
    if (n > HS_CO_MAX) return -4;
    std::string body;
    uint32_t written = 0;
    for (uint32_t i = 1; i <= n; ++i) {
        uint8_t r[HS_CO_REC];
        if (readListData(&coList, i, r) != static_cast<int>(HS_CO_REC)) continue;
        const uint16_t cp = static_cast<uint16_t>(r[0] << 8 | r[1]);
        const rtc_time_t t = rec_time(r + 2);
        const uint8_t val = r[10], stage = r[11];
        // stage and val index the label tables below. XML prints val as a number, so only msg
        // needs it to be 0 or 1.
        if (stage > 7 || (msg && val > 1)) return -5;
        ++written;
        if (msg) {
            if (written > 1) body += "\r\n";
            hs_appendf(&body, "第%04u条遥控操作记录：0x%04x,%s,%s,", written, cp, CO_STAGE_MSG[stage], CO_VALUE_MSG[val]);
            hs_append_time(&body, t);
        } else {
            hs_appendf(&body, "  <DI ioa=\"%d\" tm=\"", cp);
            append_xml_tm(&body, t, true, false);
            hs_appendf(&body, "\" cmd=\"%s\" val=\"%d\" />\r\n", CO_STAGE_XML[stage], val);
        }
    }
    if (msg) {
        hs_appendf(out, "文件头：co.msg,v1.0\r\n%.24s,%04u,02\r\n", hs_terminal_id(false).c_str(), written);
        *out += body;
        *out += "\n";
    } else {
        *out += XML_HEAD;
        hs_appendf(out, " <Header fileType=\"CO\" fileVer=\"1.00\" devName=\"%s\" />\r\n",
                   hs_xml_attr(hs_dev_name().c_str()).c_str());
        hs_appendf(out, " <DataRec num=\"%04u\">\r\n", written);
        *out += body;
        *out += " </DataRec>\r\n";
        *out += XML_TAIL;
    }
    return 0;
}

}  // namespace

// The text is complete before the file is touched, so a failed build leaves the old file in place.
// Codes: -1 bad kind, -3 to -5 from the builders, -6 open failed, -7 write failed.
int create_event_rcd_file(int kind)
{
    if (kind < 0 || kind > 1) return -1;
    const bool msg = hs_is_msg() != 0;
    std::string text;
    const int rc = kind == 0 ? build_soe(msg, &text) : build_co(msg, &text);
    if (rc != 0) return rc;
    const int w = hs_write_replace(hs_kind_path(kind, p_his_file[kind]).c_str(), text);
    if (w == -2) {
        rt_printf("%s:%s open error!\r\n", "create_event_rcd_file", p_his_file[kind]);
        return -6;
    }
    return w == 0 ? 0 : -7;
}

// Deletes the file of a kind that keeps one file. The dated kinds are refused with -2, because
// their entry in p_his_file is a pattern. A file that cannot be opened also gives -2, and a failed
// delete -3.
int del_history_file(int kind)
{
    if (kind < 0 || kind > 6) return -1;
    if (kind >= HS_KIND_FIXPT && kind <= HS_KIND_FRZ) return -2;
    const std::string path = hs_kind_path(kind, p_his_file[kind]);
    const int fd = rt_file_open(path.c_str(), O_RDONLY, 0);
    if (fd < 0) return -2;
    rt_file_close(fd, 0);
    return rt_file_del(path.c_str()) == 0 ? 0 : -3;
}

// The entry is taken even when the rebuild failed, so it then describes the older file, or length
// 0 if there is none. rcd_num is the length of the list, which counts records the builder skipped.
int init_hs_file_event(int kind)
{
    if (kind < 0 || kind > 1) return -1;
    const int rc = create_event_rcd_file(kind);
    take_entry(&event_rcd_file[kind], kind);
    rcd_file_info& info = kind == 0 ? soe_file_info : yk_file_info;
    info.len = event_rcd_file[kind].len;
    info.rcd_num = kind == 0 ? soeList.listNum : coList.listNum;
    return rc;
}

// ---- FLOWREV ------------------------------------------------------------------------------

int create_flowrev_rcd_file(void)
{
    const bool msg = hs_is_msg() != 0;
    const rtc_time_t now = hs_now();
    std::string text, body;
    uint32_t entries = 0, recs = 0;
    for (uint32_t i = 1; i <= flowrevList.listNum; ++i) {
        uint8_t r[HS_FLOWREV_REC];
        if (readListData(&flowrevList, i, r) != static_cast<int>(HS_FLOWREV_REC)) continue;
        // Slots a capture did not fill are all zero and are not entries.
        std::string part;
        int n = 0;
        for (int k = 0; k < HS_FLOWREV_ENTRIES; ++k) {
            // An entry is 14 bytes: point in 0-1, low byte first here unlike SOE and CO, float
            // value in 2-5, time in 6-13.
            const uint8_t* e = r + 14 * k;
            bool empty = true;
            for (int b = 0; b < 14; ++b) empty = empty && e[b] == 0;
            if (empty) continue;
            const uint16_t cp = get_le16(e);
            const float v = get_le_float(e + 2);
            const rtc_time_t t = rec_time(e + 6);
            if (msg) {
                if (n > 0) part += ",";
                // The width of 9 includes the point and three decimals, so 12.5 prints as
                // 00012.500.
                hs_appendf(&part, "0x%04x,%09.3f,", cp, v);
                hs_append_time(&part, t);
            } else {
                hs_appendf(&part, "<DI ioa=\"%05d\" tm=\"", cp);
                append_xml_tm(&part, t, true, true);
                hs_appendf(&part, "\" val=\"%09.3f\" />\r\n", v);
            }
            ++n;
        }
        if (n == 0) continue;
        ++recs;
        entries += static_cast<uint32_t>(n);
        if (msg) {
            if (recs > 1) body += "\r\n";
            hs_appendf(&body, "第%03u节定点数据：%02d,", recs, n);
        }
        // The part is added only now because the msg section heading in front of it needs the
        // final n.
        body += part;
    }
    if (msg) {
        hs_appendf(&text, "文件头：%s,%s\r\n%s,%02d%02d%02d,02\r\n", p_his_file[HS_KIND_FLOWREV], "v1.0",
                   hs_terminal_id(true).c_str(), now.year % 100, now.month, now.day);
        text += body;
        text += "\n";
    } else {
        text += XML_HEAD;
        hs_appendf(&text, " <Header fileType=\"EXV\" fileVer=\"1.00\" devName=\"%s\" />\r\n",
                   hs_xml_attr(hs_dev_name().c_str()).c_str());
        hs_appendf(&text, " <DataRec num=\"%u\">\r\n", entries);
        text += body;
        text += " </DataRec>\r\n";
        text += XML_TAIL;
    }
    const int w = hs_write_replace(hs_kind_path(HS_KIND_FLOWREV, p_his_file[HS_KIND_FLOWREV]).c_str(), text);
    if (w == -2) rt_printf("%s:%s open error!\r\n", "create_flowrev_rcd_file", p_his_file[HS_KIND_FLOWREV]);
    flowrev_file_info.rcd_num = recs;
    return w;
}

// Returns the file length, or a negative code. Only a successful read updates flowrev_rcd_file. An
// XML file without a DataRec element is deleted and gives -8; too high a count gives -7 and leaves
// the file.
int read_flowrev_rcd_file(void)
{
    const std::string path = hs_kind_path(HS_KIND_FLOWREV, p_his_file[HS_KIND_FLOWREV]);
    std::string s;
    const int rc = hs_read_whole(path.c_str(), &s);
    if (rc != 0) {
        if (rc == -1) rt_printf("%s:%s open error!\r\n", "read_flowrev_rcd_file", p_his_file[HS_KIND_FLOWREV]);
        return rc;
    }
    uint32_t n = 0;
    // The break that ends the second header line also precedes the first record, so every record
    // matches. The search resumes at p + 2, just past the break it found.
    if (hs_is_msg()) {
        // Records are the lines after the two header lines.
        for (size_t p = s.find("\r\n第"); p != std::string::npos; p = s.find("\r\n第", p + 2)) ++n;
    } else {
        const size_t p = s.find("<DataRec num=\"");
        if (p == std::string::npos) {
            rt_file_del(path.c_str());
            return -8;
        }
        // The search text is 14 characters long, so p + 14 is the first digit. strtoul stops at
        // the closing quote.
        n = static_cast<uint32_t>(std::strtoul(s.c_str() + p + 14, nullptr, 10));
    }
    if (n > HS_FLOWREV_READ_MAX) return -7;
    flowrev_rcd_file.node_num = n;
    flowrev_rcd_file.len = static_cast<uint32_t>(s.size());
    return static_cast<int>(s.size());
}

int init_hs_file_flowrev(int b_new)
{
    int rc = create_flowrev_rcd_file();
    take_entry(&flowrev_rcd_file, HS_KIND_FLOWREV);
    const int r = read_flowrev_rcd_file();
    if (r < 0) rt_printf("初始化功率反向电能量冻结值记录文件, ret=%d,part_id=%d\r\n", r, int(flowrev_file_info.part_id));
    if (b_new) rc = create_flowrev_rcd_file();
    return rc != 0 ? rc : (r < 0 ? r : 0);
}

// ---- ULOG ----------------------------------------------------------------------------------

int create_log_rcd_file(void)
{
    const bool msg = hs_is_msg() != 0;
    std::string text, body;
    uint32_t written = 0;
    for (uint32_t i = 1; i <= logList.listNum; ++i) {
        uint8_t r[HS_LOG_REC];
        if (readListData(&logList, i, r) != static_cast<int>(HS_LOG_REC)) continue;
        const uint8_t id = r[0], val = r[1];
        if (id < 1 || id > LOG_CAT_NUM) continue;   // kept in the list, never shown
        const rtc_time_t t = rec_time(r + 2);
        ++written;
        if (msg) {
            if (written > 1) body += "\r\n";
            hs_appendf(&body, "第%04u条LOG：%02d,", written, id);
            hs_append_time(&body, t);
            hs_appendf(&body, ",%s,%d", log_str_list[id - 1], val);
        } else {
            hs_appendf(&body, "<DI logType=\"%d\" tm=\"", id);
            append_xml_tm(&body, t, true, true);
            hs_appendf(&body, "\" txt=\"%s\" val=\"%d\"/>\r\n", hs_xml_attr(log_str_list[id - 1]).c_str(), val);
        }
    }
    if (msg) {
        hs_appendf(&text, "文件头：%.24s,%04u\r\n", hs_terminal_id(false).c_str(), written);
        text += body;
        text += "\n";
    } else {
        text += XML_HEAD;
        hs_appendf(&text, " <Header fileType=\"Ulog\" fileVer=\"1.00\" devID=\"%s\" />\r\n",
                   hs_xml_attr(hs_terminal_id(true).c_str()).c_str());
        hs_appendf(&text, " <DataRec num=\"%04u\">\r\n", written);
        text += body;
        text += " </DataRec>\r\n";
        text += XML_TAIL;
    }
    const int w = hs_write_replace(hs_kind_path(HS_KIND_ULOG, p_his_file[HS_KIND_ULOG]).c_str(), text);
    if (w == -2) rt_printf("%s:%s open error!\r\n", "create_log_rcd_file", p_his_file[HS_KIND_ULOG]);
    log_rcd_file.rcd_num = written;
    return w;
}

// Besides the count, this records where things stand in the file: num_pos is the offset of the
// count's first digit, and for XML offset is the start of the closing DataRec tag. Both must be
// read again after a rebuild that changes the text.
int read_log_rcd_file(void)
{
    const std::string path = hs_kind_path(HS_KIND_ULOG, p_his_file[HS_KIND_ULOG]);
    std::string s;
    const int rc = hs_read_whole(path.c_str(), &s);
    if (rc != 0) {
        if (rc == -1) rt_printf("%s:%s open error!\r\n", "read_log_rcd_file", p_his_file[HS_KIND_ULOG]);
        return rc;
    }
    uint32_t n = 0;
    if (hs_is_msg()) {
        // The count is the last comma field of the first line.
        const size_t eol = s.find("\r\n");
        // rfind searches backwards from the line end, so commas in later records cannot match, nor
        // can one inside the id in front of the count.
        const size_t comma = eol == std::string::npos ? std::string::npos : s.rfind(',', eol);
        if (comma == std::string::npos) return -3;
        n = static_cast<uint32_t>(std::strtoul(s.c_str() + comma + 1, nullptr, 10));
        log_rcd_file.num_pos = static_cast<uint32_t>(comma + 1);
    } else {
        const size_t p = s.find("DataRec num=\"");
        const size_t e = s.find("</DataRec>");
        if (p == std::string::npos || e == std::string::npos) {
            rt_file_del(path.c_str());
            return -4;
        }
        n = static_cast<uint32_t>(std::strtoul(s.c_str() + p + 13, nullptr, 10));
        log_rcd_file.num_pos = static_cast<uint32_t>(p + 13);
        log_rcd_file.offset = static_cast<uint32_t>(e);
    }
    log_rcd_file.rcd_num = n;
    log_rcd_file.len = static_cast<uint32_t>(s.size());
    log_file_info.rcd_num = n;
    return static_cast<int>(s.size());
}

// Rebuild first, then read back, since the read supplies the count and offsets. If the read fails,
// the file is rebuilt and read once more. A creation error takes precedence over a read error in
// the result.
int init_hs_file_log(void)
{
    hs_log_queue_clear();
    int rc = create_log_rcd_file();
    take_entry(&log_rcd_file, HS_KIND_ULOG);
    int r = read_log_rcd_file();
    if (r < 0) {
        rc = create_log_rcd_file();
        rt_printf("%s:初始化LOG记录,i=%d, ret = %d\r\n", "init_hs_file_log", 0, r);
        r = read_log_rcd_file();
    }
    return rc != 0 ? rc : (r < 0 ? r : 0);
}
