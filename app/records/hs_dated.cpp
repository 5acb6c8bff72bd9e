// hs_dated.cpp — EXV, FIXPT and FRZ files (see header).
#include "hs_dated_priv.h"

#include "rt_file.h"
#include "rt_format.h"
#include "rt_printf.h"
#include "soe_def.h"
#include "sw_mea.h"
#include "sw_obj.h"
#include "tbl.h"
#include "plat_path.h"
#include "hs_file_priv.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Keeps dated history files of three kinds, extremes, fixed-point sections and energy freezes,
// each as msg or XML text. The capture functions fill the global records from the measurement
// tables, and the create and load functions turn those records into text, so a capture has to come
// before a write. Start-up resets a kind's list, registers and reads back the files found, then
// joins the day roll, which continues the file of that date or prunes the oldest and creates one.
// List entries remember where the replaceable tail begins, and later writes cut the file there and
// put new text behind it.
exv_rcd_t exv_rcd;
fixpt_rcd_t fixpt_rcd;
frz_rcd_t frz_rcd;
history_rcd_file exv_rcd_file[HS_DATED_FILES], fixpt_rcd_file[HS_DATED_FILES], frz_rcd_file[HS_DATED_FILES];

namespace {

constexpr const char* XML_HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<DataFile>\r\n";
constexpr const char* XML_TAIL = "</DataFile>\r\n";
// These labels are both written by exv_value_part and searched for when a msg file is read back.
// Changing one means that files already on disk no longer give their extremes back.
constexpr const char* MSG_MAX = "最大值：";
constexpr const char* MSG_MIN = "最小值：";

// Binds a file kind to its directory number, name prefix, file list and state, so that
// registration, day roll and reading back are written once. The pointers lead to globals: a
// function taking a const Kind& still changes the shared list and info.
struct Kind {
    int kind;
    const char* prefix;
    history_rcd_file* files;
    rcd_file_info* info;
};
const Kind K_EXV{HS_KIND_EXV, "exv", exv_rcd_file, &exv_file_info};
const Kind K_FIXPT{HS_KIND_FIXPT, "fixpt", fixpt_rcd_file, &fixpt_file_info};
const Kind K_FRZ{HS_KIND_FRZ, "frz", frz_rcd_file, &frz_file_info};

std::string file_path(const Kind& k, int index)
{
    return hs_kind_path(k.kind, k.files[index].name);
}

// Makes a decimal number that sorts by date: year 25, month 3, day 7 gives 250307. The time of day
// is left out, so entries of one date compare equal.
uint32_t date_key(const rtc_time_t& t)
{
    return static_cast<uint32_t>(t.year) * 10000u + t.month * 100u + t.day;
}

void append_tm(std::string* s, const rtc_time_t& t)
{
    // The ms field holds seconds and milliseconds together, so 45678 prints as 45 and the
    // milliseconds are lost. parse_xml_extremes relies on this layout of six two-digit numbers
    // with an underscore in the middle.
    hs_appendf(s, "%02d%02d%02d_%02d%02d%02d", t.year % 100, t.month, t.day, t.hour, t.min, t.ms / 1000);
}

const ac_table* ac_row(int i) { return &g_ac_table[i]; }

// The energy rows of the quarter-hour (9..16) and day (17..24) freezes, at most 32 each.
void frz_rows(std::vector<int>* min_rows, std::vector<int>* day_rows)
{
    // Without the table head or the energy table the count is 0 and both lists stay empty, which
    // the callers treat as nothing to freeze.
    const int n = g_table_head && g_dd_table ? static_cast<int>(g_table_head->dd_num) : 0;
    for (int i = 0; i < n; ++i) {
        const uint8_t idx = g_dd_table[i].indexno;
        // Rows past the limit are dropped without notice, and index numbers outside both ranges
        // belong to neither list. The limit also bounds what get_frz_rcd_data copies into the
        // record.
        if (idx >= 17 && idx <= 24 && day_rows->size() < HS_FRZ_MAX) day_rows->push_back(i);
        else if (idx >= 9 && idx <= 16 && min_rows->size() < HS_FRZ_MAX) min_rows->push_back(i);
    }
}

// Value of AC row i as the files show it, with the raw value for the zero test.
float ac_value(int i, int64_t* raw_out)
{
    const ac_table* r = ac_row(i);
    // Index numbers count from 1 and 0 marks a row with no source, which reads as 0. Returning
    // here also keeps the subtraction below from giving -1.
    if (r->indexno == 0) {
        if (raw_out) *raw_out = 0;
        return 0.0f;
    }
    const int64_t raw = GetRmtMeaVal(r->owner, r->indexno - 1, nullptr);
    if (raw_out) *raw_out = raw;
    // For a row with normal set, the raw value carries 16 fraction bits: 98304 becomes 1.5. The
    // division is done in double so that large raw values are rounded once, when narrowed to
    // float.
    return r->normal != 0 ? static_cast<float>(static_cast<double>(raw) / 65536.0) : static_cast<float>(raw);
}

// Registers a new file of date `now` in date order; -1 when 31 are registered.
int register_new(const Kind& k, const rtc_time_t& now, const std::string& name, uint32_t len, uint32_t offset,
                 uint32_t num_pos, uint32_t count)
{
    rcd_file_info& info = *k.info;
    if (info.file_num >= HS_DATED_FILES) return -1;
    // Walks back from the end past entries of later dates, so the list stays ascending even when
    // the clock was set back. dated_deal depends on this order when it takes index 0 as the oldest
    // file.
    uint32_t p = info.file_num;
    while (p > 0 && date_key(k.files[p - 1].create_time) > date_key(now)) --p;
    for (uint32_t j = info.file_num; j > p; --j) k.files[j] = k.files[j - 1];
    history_rcd_file& f = k.files[p];
    f = history_rcd_file{};
    f.create_time = now;
    f.handle = -1;
    rt::snprintf(f.name, sizeof f.name, "%s", name.c_str());
    f.len = len;
    f.offset = offset;
    f.num_pos = num_pos;
    f.node_num = count;
    ++info.file_num;
    // The new entry becomes the current file, the one the section writers append to, and numbering
    // goes on from the sections it was created with.
    info.end_index = static_cast<int>(p);
    info.part_id = count;
    return 0;
}

// Closes the gap in the list but leaves the file on disk, whose deletion is up to the caller. The
// index must be below file_num.
void unregister(const Kind& k, uint32_t index)
{
    rcd_file_info& info = *k.info;
    for (uint32_t j = index; j + 1 < info.file_num; ++j) k.files[j] = k.files[j + 1];
    --info.file_num;
    // Keeps end_index on the same file after the shift: with 5 current, removing 2 makes it 4, and
    // removing 5 itself leaves -1, no current file.
    if (info.end_index == static_cast<int>(index)) info.end_index = -1;
    else if (info.end_index > static_cast<int>(index)) --info.end_index;
}

std::string dated_name(const Kind& k, const rtc_time_t& t, bool msg)
{
    char name[64];
    // The year is kept as an offset from 2000, so kind exv with year 25, month 3, day 7 gives
    // exv20250307.xml. list_kind and date_of_name count on this fixed width.
    rt::snprintf(name, sizeof name, "%s%04d%02d%02d.%s", k.prefix, t.year + 2000, t.month, t.day, msg ? "msg" : "xml");
    return name;
}

constexpr uint32_t NO_COUNT = 0xFFFFFFFFu;

// Makes the file its first `at` bytes followed by `text` (with the three digits
// of `count` at `count_pos` unless NO_COUNT), built in memory and written beside
// and renamed into place: a cut leaves the previous file or the new one, never a
// new part over an old tail or a count that disagrees with the sections.
// 0, -1 unreadable, -2 not written.
int replace_from(const std::string& fixed, uint32_t at, const std::string& text, uint32_t count_pos = NO_COUNT,
                 uint32_t count = 0)
{
    std::string s;
    const int rd = hs_read_whole(fixed.c_str(), &s);
    if (rd == -1) s.clear();          // not there yet: made anew
    else if (rd != 0) return -1;
    // Cuts off the old tail, or pads a shorter text with NUL bytes, so that the new text begins
    // exactly at the recorded offset.
    s.resize(at, '\0');
    s += text;
    if (count_pos != NO_COUNT) {
        char digits[8];
        // The count stays three digits wide, 7 as 007, so it can be overwritten in place without
        // moving the text behind it or making stored offsets wrong. The modulo keeps a count of
        // 1000 or more from growing a fourth digit.
        rt::snprintf(digits, sizeof digits, "%03u", count % 1000);
        if (s.size() < size_t(count_pos) + 3) s.resize(size_t(count_pos) + 3, '\0');
        std::memcpy(&s[count_pos], digits, 3);
    }
    return hs_write_replace(fixed.c_str(), s) == 0 ? 0 : -2;
}

// ---- EXV texts --------------------------------------------------------------------------

void exv_entries(std::string* s, const exv_rcd_data* d, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        if (i) *s += ",";
        // Values are padded with zeros to nine characters, 12.5 as 00012.500. parse_msg_extremes
        // scans this same sequence of address, value and time, so both have to change together.
        hs_appendf(s, "0x%04x,%09.3f,", d[i].cp, d[i].elem_val);
        hs_append_time(s, d[i].time_mark);
    }
}

// Builds the replaceable part of an extremes file from exv_rcd, including the closing text.
// load_exv_file_rcd puts it behind the unchanged header, so nothing that must survive a rewrite
// may stand after the values.
std::string exv_value_part(bool msg)
{
    const uint32_t n = std::min<uint32_t>(exv_rcd.ac_num, HS_AC_MAX);
    std::string s;
    if (msg) {
        if (n > 0) {
            hs_appendf(&s, "%s%04u,", MSG_MAX, n);
            exv_entries(&s, exv_rcd.max_data, n);
            hs_appendf(&s, "\r\n%s%04u,", MSG_MIN, n);
            exv_entries(&s, exv_rcd.min_data, n);
            s += "\r\n";
        }
        // Written even when there are no rows. read_exv_rcd_file then finds no label and takes the
        // position of this last newline as the start of the value part.
        s += "\n";
        return s;
    }
    for (uint32_t i = 0; i < n; ++i) {
        // These lines carry no address: a value belongs to the unit line at the same position in
        // the header. The spacing and attribute order are also what parse_xml_extremes scans for.
        hs_appendf(&s, "  <DI max=\"%09.3f\" max_tm=\"", exv_rcd.max_data[i].elem_val);
        append_tm(&s, exv_rcd.max_data[i].time_mark);
        hs_appendf(&s, "\" min=\"%09.3f\" min_tm=\"", exv_rcd.min_data[i].elem_val);
        append_tm(&s, exv_rcd.min_data[i].time_mark);
        s += "\" />\r\n";
    }
    s += " </DataRec>\r\n";
    s += XML_TAIL;
    return s;
}

void unit_lines(std::string* s, const std::vector<std::pair<uint16_t, std::string>>& rows)
{
    for (const auto& r : rows)
        hs_appendf(s, "  <DI ioa=\"%d\" type=\"float\" unit=\"%s\" />\r\n", r.first, hs_xml_attr(r.second.c_str()).c_str());
}

// Collects address and unit in table order. The value lines follow the same order, and that order
// is the reader's link between a value and its address in the XML form.
std::vector<std::pair<uint16_t, std::string>> ac_unit_rows(int n)
{
    std::vector<std::pair<uint16_t, std::string>> v;
    for (int i = 0; i < n; ++i) v.emplace_back(ac_row(i)->cp, hs_ac_unit(ac_row(i)->owner, ac_row(i)->indexno));
    return v;
}

// ---- FIXPT / FRZ section texts ---------------------------------------------------------------

std::string fixpt_section(bool msg, uint32_t number, bool at_creation)
{
    const uint32_t n = fixpt_rcd.info_num;
    std::string s;
    const rtc_time_t& t = fixpt_rcd.time_bk;
    if (msg) {
        // The section opens with the line break that ends the text before it, so sections can be
        // appended without touching earlier ones. The printed number wraps at 256, while the count
        // in the file header does not wrap there.
        hs_appendf(&s, "\r\n第%02u节定点数据：%04u,", number % 256, n);
        hs_append_time(&s, t);
        s += ",";
        for (uint32_t i = 0; i < n; ++i) {
            if (i) s += ",";
            hs_appendf(&s, "0x%04x,%09.3f", fixpt_rcd.data[i].cp, fixpt_rcd.data[i].elem_val);
        }
        return s;
    }
    // The XML form prints the full section number, without the wrap of the msg form. The
    // at_creation flag changes the indentation of the value lines and nothing else.
    hs_appendf(&s, " <DataRec sect=\"%u\" tm=\"", number);
    append_tm(&s, t);
    s += "\">\r\n";
    for (uint32_t i = 0; i < n; ++i)
        hs_appendf(&s, "%s<DI val=\"%09.3f\" />\r\n", at_creation ? "" : "  ", fixpt_rcd.data[i].elem_val);
    s += " </DataRec>\r\n";
    return s;
}

void frz_msg_section(std::string* s, uint32_t number, const frz_rcd_data* d, uint32_t n)
{
    hs_appendf(s, "\r\n第%02u节冻结数据：%04u,", number % 256, n);
    hs_append_time(s, frz_rcd.tm);
    *s += ",";
    for (uint32_t i = 0; i < n; ++i) {
        if (i) *s += ",";
        hs_appendf(s, "0x%04x,%09.3f", d[i].cp, d[i].elem_val);
    }
}

void frz_xml_section(std::string* s, int number, const frz_rcd_data* d, uint32_t n)
{
    // A number of 0 selects the day heading, which carries a type instead of a section number.
    if (number > 0) hs_appendf(s, " <DataRec sect=\"%d\" tm=\"", number);
    else *s += " <DataRec type=\"DayFrz\" tm=\"";
    append_tm(s, frz_rcd.tm);
    *s += "\">\r\n";
    for (uint32_t i = 0; i < n; ++i) hs_appendf(s, "  <DI val=\"%09.3f\" />\r\n", d[i].elem_val);
    *s += " </DataRec>\r\n";
}

// Quarter-hour (and day) sections after `part` numbered sections: the text and
// the number of numbered sections it adds.
std::string frz_sections(bool msg, uint32_t part, bool quarter, bool day, uint32_t* added)
{
    // Example with part 4 and both freezes due: the msg form writes sections 5 and 6 and adds 2,
    // while the XML form writes section 5 plus an unnumbered day section and adds 1. A freeze
    // without rows writes nothing and takes no number.
    std::string s;
    *added = 0;
    if (quarter && frz_rcd.min_frz_num) {
        ++*added;
        if (msg) frz_msg_section(&s, part + *added, frz_rcd.min_data, frz_rcd.min_frz_num);
        else frz_xml_section(&s, static_cast<int>(part + *added), frz_rcd.min_data, frz_rcd.min_frz_num);
    }
    if (day && frz_rcd.day_frz_num) {
        // In the msg form the day section is numbered and counted; the XML form marks
        // it with its type instead of a number.
        if (msg) {
            ++*added;
            frz_msg_section(&s, part + *added, frz_rcd.day_data, frz_rcd.day_frz_num);
        } else {
            frz_xml_section(&s, 0, frz_rcd.day_data, frz_rcd.day_frz_num);
        }
    }
    return s;
}

// ---- reading back -------------------------------------------------------------------------------

// The second line of a msg file ("ID,date,count,02"): the count field found from the end.
bool msg_count_field(const std::string& s, uint32_t* pos, uint32_t* count)
{
    const size_t l2 = s.find("\r\n");
    if (l2 == std::string::npos) return false;
    size_t e = s.find("\r\n", l2 + 2);
    // A file without sections has no second CR LF pair, since that pair comes with the first
    // section. The line then runs to the end of the text, less its closing newline.
    if (e == std::string::npos) e = s.size() - (s.empty() || s.back() != '\n' ? 0 : 1);
    const std::string line = s.substr(l2 + 2, e - l2 - 2);
    // In ID,250307,004,02 the last comma stands before 02 and the one before it ahead of 004,
    // which gives a count of 4. Going from the end keeps commas inside the ID from shifting the
    // field.
    const size_t last = line.rfind(',');
    if (last == std::string::npos || last == 0) return false;
    const size_t prev = line.rfind(',', last - 1);
    if (prev == std::string::npos) return false;
    const std::string digits = line.substr(prev + 1, last - prev - 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    *pos = static_cast<uint32_t>(l2 + 2 + prev + 1);
    *count = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 10));
    return true;
}

// Rebuilds an entry's append offset, count position, section count and length from the file
// itself, so that appending can go on after a restart. Returns the file size, or a negative code;
// with -8 and -9 the file has been deleted but its entry is still registered, and the caller has
// to remove it.
int read_sectioned(const Kind& k, int index, uint32_t* count, const char* who)
{
    if (index < 0 || index >= static_cast<int>(k.info->file_num)) return -1;
    history_rcd_file& f = k.files[index];
    const std::string path = file_path(k, index);
    std::string s;
    const int rc = hs_read_whole(path.c_str(), &s);
    if (rc == -1) {
        rt_printf("%s:%s open error!\r\n", who, f.name);
        return -4;
    }
    if (rc != 0) return -5;
    // The form is taken from the file's own name rather than from the present setting.
    const bool msg = std::strstr(f.name, ".msg") != nullptr;
    uint32_t n = 0, pos = 0;
    if (msg) {
        if (!msg_count_field(s, &pos, &n) || s.empty() || s.back() != '\n') return -6;
        // The offset stops before the closing newline, so the next section replaces that newline
        // and brings its own.
        f.offset = static_cast<uint32_t>(s.size() - 1);
        f.num_pos = pos;
        // The offset and count position set above are kept in this case too; the numbering alone
        // starts again from 0.
        if (n > HS_SECT_MAX) {
            // Content kept; appending continues at its end, numbering restarted.
            n = 0;
            f.node_num = 0;
            f.len = static_cast<uint32_t>(s.size());
            if (count) *count = 0;
            return -7;
        }
    } else {
        const size_t sp = s.find("sectNum=\"");
        if (sp == std::string::npos) {
            rt_file_del(path.c_str());
            return -8;
        }
        const size_t ep = s.rfind("</DataFile>");
        if (ep == std::string::npos) {
            rt_file_del(path.c_str());
            return -9;
        }
        // 9 is the length of the search text, so the position is that of the first count digit,
        // the place replace_from later overwrites.
        f.num_pos = static_cast<uint32_t>(sp + 9);
        n = static_cast<uint32_t>(std::strtoul(s.c_str() + sp + 9, nullptr, 10));
        // New sections go in front of the closing tag. Searching from the end finds the last one
        // in the text.
        f.offset = static_cast<uint32_t>(ep);
    }
    f.node_num = n;
    f.len = static_cast<uint32_t>(s.size());
    if (count) *count = n;
    return static_cast<int>(s.size());
}

// Parses msg EXV entries after `label` into max or min records of rows with the same address.
void parse_msg_extremes(const std::string& s, const char* label, exv_rcd_data* out, float* bk, uint8_t* zero_flag)
{
    const size_t p = s.find(label);
    if (p == std::string::npos) return;
    const char* c = s.c_str() + p + std::strlen(label);
    unsigned num = 0;
    int used = 0;
    // sscanf returns 1 even when the comma after the number is missing; used then stays 0, because
    // %n was not reached, and the text is refused.
    if (std::sscanf(c, "%u,%n", &num, &used) != 1 || used == 0) return;
    c += used;
    for (unsigned i = 0; i < num && i < exv_rcd.ac_num; ++i) {
        unsigned cp = 0;
        float v = 0;
        int y, mo, d, h, mi, se, ms;
        used = 0;
        // Nine conversions are expected, as %n is not counted. At the first entry that does not
        // match, parsing stops and the remaining rows keep the values they were seeded with.
        if (std::sscanf(c, "0x%x,%f,%d-%d-%d %d:%d:%d.%d%n", &cp, &v, &y, &mo, &d, &h, &mi, &se, &ms, &used) != 9) return;
        c += used;
        if (*c == ',') ++c;
        // Entries are matched by position and then checked by address. If the table changed since
        // the file was written, a row whose address differs keeps its present value instead of
        // taking another point's extreme.
        if (out[i].cp != cp) continue;
        out[i].elem_val = v;
        // Seconds and milliseconds go back into one field, 45 s and 678 ms as 45678, and the year
        // returns to its offset from 2000.
        out[i].time_mark = rtc_time_t{static_cast<uint16_t>(se * 1000 + ms), static_cast<uint8_t>(mi),
                                      static_cast<uint8_t>(h), static_cast<uint8_t>(d), static_cast<uint8_t>(mo),
                                      static_cast<uint16_t>(y - 2000)};
        // The comparison value has to follow the restored extreme; otherwise the next capture
        // would compare with the value seeded at start and could overwrite a real extreme.
        bk[i] = v;
        if (zero_flag) zero_flag[i] = v == 0.0f;
    }
}

void parse_xml_extremes(const std::string& s)
{
    size_t p = s.find(" <DataRec>\r\n");
    if (p == std::string::npos) return;
    // 12 is the length of the opening line searched for, including its CR LF, so p stands at the
    // first value line.
    p += 12;
    for (uint32_t i = 0; i < exv_rcd.ac_num; ++i) {
        const size_t e = s.find("\r\n", p);
        if (e == std::string::npos) return;
        const std::string line = s.substr(p, e - p);
        p = e + 2;
        float mx, mn;
        int t[12];
        // The 14 fields are a value and six time parts for the maximum, then the same for the
        // minimum. The closing line of the record does not match, which ends the loop when the
        // file has fewer rows than the table.
        if (std::sscanf(line.c_str(), "  <DI max=\"%f\" max_tm=\"%2d%2d%2d_%2d%2d%2d\" min=\"%f\" min_tm=\"%2d%2d%2d_%2d%2d%2d\"",
                        &mx, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &mn, &t[6], &t[7], &t[8], &t[9], &t[10],
                        &t[11]) != 14)
            return;
        // Turns year, month, day, hour, minute, second into the reverse field order of rtc_time_t.
        // The two-digit year is already the offset from 2000, and milliseconds come back as 0.
        auto mk = [](const int* a) {
            return rtc_time_t{static_cast<uint16_t>(a[5] * 1000), static_cast<uint8_t>(a[4]), static_cast<uint8_t>(a[3]),
                              static_cast<uint8_t>(a[2]), static_cast<uint8_t>(a[1]), static_cast<uint16_t>(a[0])};
        };
        exv_rcd.max_data[i].elem_val = mx;
        exv_rcd.max_data[i].time_mark = mk(t);
        exv_rcd.max_value_bk[i] = mx;
        exv_rcd.min_data[i].elem_val = mn;
        exv_rcd.min_data[i].time_mark = mk(t + 6);
        exv_rcd.min_value_bk[i] = mn;
        // The test sees the printed value, so a minimum of 0.0004, written as 00000.000, counts as
        // a zero reading after a restart.
        exv_rcd.min_zero[i] = mn == 0.0f;
    }
}

// Takes today's extremes back from EXV file `index` into the working record.
void exv_parse_back(int index, const rtc_time_t& now)
{
    std::string s;
    // An unreadable file leaves the working record as it was, since this check comes before the
    // seeding.
    if (hs_read_whole(file_path(K_EXV, index).c_str(), &s) != 0) return;
    get_exv_rcd_data(now, 1);     // addresses and present values for rows the file lacks
    if (std::strstr(exv_rcd_file[index].name, ".msg")) {
        parse_msg_extremes(s, MSG_MAX, exv_rcd.max_data, exv_rcd.max_value_bk, nullptr);
        parse_msg_extremes(s, MSG_MIN, exv_rcd.min_data, exv_rcd.min_value_bk, exv_rcd.min_zero);
    } else {
        parse_xml_extremes(s);
    }
    exv_rcd.time_bk = now;
    exv_rcd.save_flag = 1;
    // The seeding call raised occur_flag. It is lowered again so that a later capture has to raise
    // it.
    exv_rcd.occur_flag = 0;
}

int find_date(const Kind& k, const rtc_time_t& now)
{
    for (uint32_t i = 0; i < k.info->file_num; ++i)
        if (hs_same_date(k.files[i].create_time, now)) return static_cast<int>(i);
    return -1;
}

// Day roll of one kind: continue a file of this date, else prune to 30 and create.
int dated_deal(const Kind& k, const rtc_time_t& now, int (*create)(const rtc_time_t&))
{
    // Looking for the date first makes the day roll repeatable: a restart or a clock set back
    // within the kept dates continues the existing file instead of starting a second one.
    const int same = find_date(k, now);
    if (same >= 0) {
        k.info->end_index = same;
        k.info->part_id = k.files[same].node_num;
        // Extremes are rewritten whole from memory, so they must be taken back first or the next
        // write would lose the day so far. The sectioned kinds are appended to and need just their
        // number and offsets.
        if (k.kind == HS_KIND_EXV) exv_parse_back(same, now);
        return 0;
    }
    // Makes room before creation, because the create functions refuse a full list. If the oldest
    // file cannot be deleted, its entry stays and no new file is made.
    while (k.info->file_num > HS_DATED_FILES - 1) {
        const std::string path = file_path(k, 0);
        if (rt_file_del(path.c_str()) != 0) return -2;
        unregister(k, 0);
    }
    const int rc = create(now);
    // Create's codes are moved down by one, so its -3 comes out as -4. This keeps -2 for a failed
    // deletion, as the pruning above rules out create's own -1 for a full list.
    return rc == 0 ? 0 : rc - 1;
}

// Lists a kind's directory: names "<prefix>YYYYMMDD.<ext>" of the form in use, ascending.
std::vector<std::string> list_kind(const Kind& k, bool msg)
{
    std::vector<std::string> names;
    const std::string dir = plat_path_str(history_file_dir[k.kind]);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    const size_t pl = std::strlen(k.prefix);
    const char* ext = msg ? ".msg" : ".xml";
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        // The length is prefix plus eight digits plus a four-character extension. Testing it first
        // keeps the comparison at pl + 8 inside the name.
        if (n.size() != pl + 12 || n.compare(0, pl, k.prefix) != 0 || n.compare(pl + 8, 4, ext) != 0) continue;
        if (n.find_first_not_of("0123456789", pl) != pl + 8) continue;
        names.push_back(n);
    }
    ::closedir(d);
    // The dates are padded with zeros and the prefix is the same, so text order is also date
    // order.
    std::sort(names.begin(), names.end());
    return names;
}

// Expects a name that list_kind has accepted. The time of day stays 0, which is enough because
// entries are compared by date.
rtc_time_t date_of_name(const Kind& k, const std::string& n)
{
    const char* p = n.c_str() + std::strlen(k.prefix);
    auto num = [&](int off, int len) { return std::atoi(n.substr(p - n.c_str() + off, len).c_str()); };
    rtc_time_t t{};
    t.year = static_cast<uint16_t>(num(0, 4) - 2000);
    t.month = static_cast<uint8_t>(num(4, 2));
    t.day = static_cast<uint8_t>(num(6, 2));
    return t;
}

// Registers the files found at start (the newest 31; older ones deleted).
int register_listed(const Kind& k, bool msg)
{
    std::vector<std::string> names = list_kind(k, msg);
    // Deletes from the front, the oldest names, before anything is registered. A failed deletion
    // sets b_err and leaves the list empty.
    while (names.size() > HS_DATED_FILES) {
        if (rt_file_del(hs_kind_path(k.kind, names.front().c_str()).c_str()) != 0) {
            k.info->b_err = 1;
            return -1;
        }
        names.erase(names.begin());
    }
    for (const std::string& n : names) {
        // Appends from the current file_num, so reset_kind must have run before; otherwise the
        // entries could run past the array. The sorted names give the date order that register_new
        // expects.
        history_rcd_file& f = k.files[k.info->file_num++];
        f = history_rcd_file{};
        f.handle = -1;
        rt::snprintf(f.name, sizeof f.name, "%s", n.c_str());
        f.create_time = date_of_name(k, n);
        struct stat st {};
        if (::stat(plat_path_str(hs_kind_path(k.kind, f.name).c_str()).c_str(), &st) == 0)
            f.len = static_cast<uint32_t>(st.st_size);
    }
    return 0;
}

void reset_kind(const Kind& k)
{
    for (int i = 0; i < HS_DATED_FILES; ++i) k.files[i] = history_rcd_file{};
    *k.info = rcd_file_info{};
    // A cleared info would hold 0 here, which names the first file. -1 makes the section writers
    // refuse until a file has been chosen.
    k.info->end_index = -1;
}

}  // namespace

// ---- counts and captures ---------------------------------------------------------------------

int hs_ac_count(void)
{
    return g_table_head && g_ac_table ? static_cast<int>(g_table_head->ac_num) : 0;
}

int hs_ac_value_count(void)
{
    return std::min(hs_ac_count(), HS_AC_MAX);
}

// Compares present values with the running extremes, or with day_change set starts both from the
// present value. An extreme gets the time of the capture that found it, and occur_flag is raised
// when something was recorded.
void get_exv_rcd_data(const rtc_time_t& time, int day_change)
{
    const int n = hs_ac_value_count();
    int32_t zero = 0;
    for (int i = 0; i < n; ++i) {
        const ac_table* r = ac_row(i);
        exv_rcd_data& mx = exv_rcd.max_data[i];
        exv_rcd_data& mn = exv_rcd.min_data[i];
        mx.cp = mn.cp = r->cp;
        if (r->indexno == 0) {
            mx.elem_val = mn.elem_val = 0.0f;
            mx.time_mark = mn.time_mark = time;
            exv_rcd.max_value_bk[i] = exv_rcd.min_value_bk[i] = 0.0f;
            continue;
        }
        int64_t raw = 0;
        const float x = ac_value(i, &raw);
        if (r->owner == 0 && r->indexno <= PUB_AC_NUM) zero = tbl_unit_zero(g_pub_ac_desc[r->indexno - 1].unit);
        else if (r->owner >= 1 && r->owner <= SW_REC_NUM && r->indexno <= SW_AC_NUM)
            zero = tbl_unit_zero(g_sw_ac_desc[r->indexno - 1].unit);
        // The raw reading is compared with the zero limit of its unit by magnitude, so small noise
        // of either sign counts as zero and does not become a new minimum.
        const bool above = std::llabs(raw) > zero;
        if (day_change) {
            mx.elem_val = mn.elem_val = x;
            mx.time_mark = mn.time_mark = time;
            exv_rcd.max_value_bk[i] = exv_rcd.min_value_bk[i] = x;
            // Example: seeded at 0, the row then reads 5, a new maximum. Next 4.8 and 4.9 just
            // move the comparison value, to 4.8 and then 4.9, while the recorded minimum stays 0.
            // A reading of 4.5 is below 4.9, so it is recorded and min_zero is cleared.
            exv_rcd.min_zero[i] = !above;
            exv_rcd.occur_flag = 1;
        } else if (x > exv_rcd.max_value_bk[i]) {
            mx.elem_val = x;
            mx.time_mark = time;
            exv_rcd.max_value_bk[i] = x;
            exv_rcd.occur_flag = 1;
        } else if (x < exv_rcd.min_value_bk[i] && above) {
            mn.elem_val = x;
            mn.time_mark = time;
            exv_rcd.min_value_bk[i] = x;
            exv_rcd.min_zero[i] = 0;
            exv_rcd.occur_flag = 1;
        } else if (above && exv_rcd.min_zero[i]) {
            // The day's minimum so far is a zero reading: the first real readings
            // set the value a lower reading must pass (the recorded minimum stays).
            exv_rcd.min_value_bk[i] = x;
        }
    }
    exv_rcd.max_num = exv_rcd.min_num = exv_rcd.ac_num = static_cast<uint32_t>(n);
    // The record's own date moves at a day change and not with ordinary captures.
    if (day_change) exv_rcd.time_bk = time;
}

// Takes one snapshot of the rows with a common time. Later sections are written from this copy, so
// it has to be renewed before each load_fixpt_file_rcd or the old values are written again.
void get_fixpt_rcd_data(const rtc_time_t& time)
{
    const int n = hs_ac_value_count();
    for (int i = 0; i < n; ++i) {
        fixpt_rcd.data[i].cp = ac_row(i)->cp;
        fixpt_rcd.data[i].elem_val = ac_value(i, nullptr);
    }
    fixpt_rcd.time_bk = time;
    fixpt_rcd.info_num = static_cast<uint32_t>(n);
}

// Captures quarter-hour and day rows alike at every call; whether the day rows reach the file is
// decided by the writer. Returns the number of rows taken, 0 when there are none.
int get_frz_rcd_data(const rtc_time_t& time)
{
    frz_rcd.tm = time;
    std::vector<int> mins, days;
    frz_rows(&mins, &days);
    auto fill = [](const std::vector<int>& rows, frz_rcd_data* out) {
        for (size_t i = 0; i < rows.size(); ++i) {
            const dd_table& r = g_dd_table[rows[i]];
            out[i] = frz_rcd_data{r.cp, GetRmtDdVal(r.owner, r.indexno - 1), r.indexno};
        }
    };
    fill(mins, frz_rcd.min_data);
    fill(days, frz_rcd.day_data);
    frz_rcd.min_frz_num = static_cast<uint32_t>(mins.size());
    frz_rcd.day_frz_num = static_cast<uint32_t>(days.size());
    return static_cast<int>(mins.size() + days.size());
}

// ---- EXV ----------------------------------------------------------------------------------------

int create_exv_rcd_file(const rtc_time_t& now)
{
    // Tested before writing, so that a full list does not leave a file on disk without an entry.
    if (exv_file_info.file_num >= HS_DATED_FILES) return -1;
    const bool msg = hs_is_msg() != 0;
    const std::string name = dated_name(K_EXV, now, msg);
    const uint32_t n = std::min<uint32_t>(exv_rcd.ac_num, HS_AC_MAX);
    std::string s;
    if (msg) {
        hs_appendf(&s, "文件头：%s,%s\r\n%.24s,%02d%02d%02d,02\r\n", name.c_str(), "v1.0", hs_terminal_id(false).c_str(),
                   now.year % 100, now.month, now.day);
    } else {
        s += XML_HEAD;
        hs_appendf(&s, " <Header fileType=\"EXV\" fileVer=\"1.00\" devName=\"%s\" />\r\n",
                   hs_xml_attr(hs_dev_name().c_str()).c_str());
        hs_appendf(&s, " <DataAttr num=\"%u\">\r\n", n);
        unit_lines(&s, ac_unit_rows(static_cast<int>(n)));
        s += " </DataAttr>\r\n <DataRec>\r\n";
    }
    // Taken between header and values: this is the point from which load_exv_file_rcd replaces the
    // text.
    const uint32_t offset = static_cast<uint32_t>(s.size());
    s += exv_value_part(msg);
    const int w = hs_write_replace(hs_kind_path(HS_KIND_EXV, name.c_str()).c_str(), s);
    if (w == -2) {
        rt_printf("%s:%s open error!\r\n", "create_exv_rcd_file", name.c_str());
        return -3;
    }
    if (w != 0) return -4;
    return register_new(K_EXV, now, name, static_cast<uint32_t>(s.size()), offset, 0, n);
}

// Rewrites the value part of one file from the present exv_rcd, which must therefore hold the
// extremes of that file's day. The length is updated only after a successful write.
int load_exv_file_rcd(int index)
{
    if (index < 0 || index >= HS_DATED_FILES || index >= static_cast<int>(exv_file_info.file_num)) return -1;
    history_rcd_file& f = exv_rcd_file[index];
    const bool msg = std::strstr(f.name, ".msg") != nullptr;
    const std::string part = exv_value_part(msg);
    const int rc = replace_from(file_path(K_EXV, index), f.offset, part);
    if (rc == -1) return -3;
    if (rc != 0) return -5;
    f.len = f.offset + static_cast<uint32_t>(part.size());
    return 0;
}

int exv_rcd_file_deal(const rtc_time_t& now)
{
    return dated_deal(K_EXV, now, create_exv_rcd_file);
}

int read_exv_rcd_file(int index)
{
    if (index < 0 || index >= static_cast<int>(exv_file_info.file_num)) return -1;
    history_rcd_file& f = exv_rcd_file[index];
    std::string s;
    const int rc = hs_read_whole(file_path(K_EXV, index).c_str(), &s);
    if (rc == -1) {
        rt_printf("%s:%s open error!\r\n", "read_exv_rcd_file", f.name);
        return -3;
    }
    if (rc != 0) return -4;
    size_t off;
    if (std::strstr(f.name, ".msg")) {
        off = s.find(MSG_MAX);
        // Without a maximum label the file was written with no rows, and the value part is its
        // closing newline alone. An empty file gives 0.
        if (off == std::string::npos) off = s.empty() ? 0 : s.size() - 1;
    } else {
        off = s.find(" <DataRec>\r\n");
        if (off == std::string::npos) return -5;
        off += 12;
    }
    f.offset = static_cast<uint32_t>(off);
    f.len = static_cast<uint32_t>(s.size());
    return static_cast<int>(s.size());
}

int init_hs_file_exv(int b_new)
{
    reset_kind(K_EXV);
    const rtc_time_t now = hs_now();
    exv_rcd.save_flag = 0;
    const bool msg = hs_is_msg() != 0;
    if (!b_new) {
        if (register_listed(K_EXV, msg) != 0) return -1;
        // A file that fails to read is logged and stays registered, so it still takes part in the
        // pruning.
        for (uint32_t i = 0; i < exv_file_info.file_num; ++i) {
            const int r = read_exv_rcd_file(static_cast<int>(i));
            if (r < 0) rt_printf("初始化极值记录文件,i = %d, ret=%d\r\n", int(i), r);
        }
    }
    // Today's file, when there is one, is continued with its extremes; else created.
    if (find_date(K_EXV, now) < 0) get_exv_rcd_data(now, 1);
    return exv_rcd_file_deal(now);
}

// ---- FIXPT ----------------------------------------------------------------------------------------

int create_fixpt_rcd_file(const rtc_time_t& now)
{
    if (fixpt_file_info.file_num >= HS_DATED_FILES) return -1;
    const bool msg = hs_is_msg() != 0;
    const std::string name = dated_name(K_FIXPT, now, msg);
    const uint32_t n = static_cast<uint32_t>(hs_ac_value_count());
    // A first section is written when creation falls on an interval boundary, as at minute 0, and
    // there are rows. Otherwise the file starts with its header and count 000. The values come
    // from fixpt_rcd, so the capture must have been made for this time.
    const uint32_t count = (now.min % HS_SECT_INTERVAL_MIN == 0 && n > 0) ? 1 : 0;
    std::string s;
    uint32_t num_pos = 0, offset = 0;
    if (msg) {
        hs_appendf(&s, "文件头：%s,%s\r\n%.24s,%02d%02d%02d,", name.c_str(), "v1.0", hs_terminal_id(false).c_str(),
                   now.year % 100, now.month, now.day);
        num_pos = static_cast<uint32_t>(s.size());
        hs_appendf(&s, "%03u,02", count);
        if (count) s += fixpt_section(true, 1, true);
        // Taken before the closing newline, the same place read_sectioned finds after a restart,
        // so both ways lead to the same append point.
        offset = static_cast<uint32_t>(s.size());
        s += "\n";
    } else {
        s += XML_HEAD;
        hs_appendf(&s, " <Header fileType=\"FIXPT\" fileVer=\"1.00\" devName=\"%s\" />\r\n",
                   hs_xml_attr(hs_dev_name().c_str()).c_str());
        hs_appendf(&s, " <DataAttr dataNum=\"%04u\" sectNum=\"", n);
        num_pos = static_cast<uint32_t>(s.size());
        hs_appendf(&s, "%03u\" interval=\"%02dmin\">\r\n", count, HS_SECT_INTERVAL_MIN);
        unit_lines(&s, ac_unit_rows(static_cast<int>(n)));
        s += " </DataAttr>\r\n";
        if (count) s += fixpt_section(false, 1, true);
        offset = static_cast<uint32_t>(s.size());
        s += XML_TAIL;
    }
    const int w = hs_write_replace(hs_kind_path(HS_KIND_FIXPT, name.c_str()).c_str(), s);
    if (w == -2) {
        rt_printf("%s:%s open error!\r\n", "create_fixpt_rcd_file", name.c_str());
        return -3;
    }
    if (w != 0) return -4;
    return register_new(K_FIXPT, now, name, static_cast<uint32_t>(s.size()), offset, num_pos, count);
}

int load_fixpt_file_rcd(void)
{
    const int idx = fixpt_file_info.end_index;
    if (idx < 0 || idx >= static_cast<int>(fixpt_file_info.file_num)) return -1;
    // Without captured rows no section is written, and the number is not used up.
    if (fixpt_rcd.info_num == 0) return -2;
    history_rcd_file& f = fixpt_rcd_file[idx];
    const bool msg = std::strstr(f.name, ".msg") != nullptr;
    const uint32_t number = fixpt_file_info.part_id + 1;
    const std::string sect = fixpt_section(msg, number, false);
    const std::string text = sect + (msg ? "\n" : XML_TAIL);
    const std::string path = file_path(K_FIXPT, idx);
    // The section, the tail and the new count go out in one replacement. Offset, length and number
    // change only after it succeeds, so a failed write can be repeated with the same section
    // number.
    const int rc = replace_from(path, f.offset, text, f.num_pos, number);
    if (rc == -1) return -4;
    if (rc != 0) return -5;
    // Moves past the section but not the tail, which the next append replaces. With offset 1000, a
    // section of 200 bytes and the 13-byte XML tail, the offset becomes 1200 and the length 1213.
    f.offset += static_cast<uint32_t>(sect.size());
    f.len = f.offset + static_cast<uint32_t>(text.size() - sect.size());
    f.node_num = fixpt_file_info.part_id = number;
    return 0;
}

int fixpt_rcd_file_deal(const rtc_time_t& now)
{
    return dated_deal(K_FIXPT, now, create_fixpt_rcd_file);
}

int read_fixpt_rcd_file(int index, uint32_t* count)
{
    return read_sectioned(K_FIXPT, index, count, "read_fixpt_rcd_file");
}

int init_hs_file_fixpt(int b_new)
{
    reset_kind(K_FIXPT);
    const rtc_time_t now = hs_now();
    const bool msg = hs_is_msg() != 0;
    if (!b_new) {
        if (register_listed(K_FIXPT, msg) != 0) return -1;
        // The step is made at the end of the body, because removing entry i moves the next file
        // into its place and that one must be read too.
        for (uint32_t i = 0; i < fixpt_file_info.file_num;) {
            uint32_t n = 0;
            const int r = read_fixpt_rcd_file(static_cast<int>(i), &n);
            if (r < 0) rt_printf("初始化定点记录文件,i=%d, ret=%d,part_id=%d\r\n", int(i), r, int(n));
            if (r == -8 || r == -9) {
                unregister(K_FIXPT, i);   // deleted: replaced by the next creation
                continue;
            }
            ++i;
        }
    }
    // Captured before the day roll, as a file created there may take its first section from
    // fixpt_rcd. An existing file of today needs no capture here.
    if (find_date(K_FIXPT, now) < 0) get_fixpt_rcd_data(now);
    return fixpt_rcd_file_deal(now);
}

// ---- FRZ ----------------------------------------------------------------------------------------

int create_frz_rcd_file(const rtc_time_t& now)
{
    if (frz_file_info.file_num >= HS_DATED_FILES) return -1;
    const bool msg = hs_is_msg() != 0;
    const std::string name = dated_name(K_FRZ, now, msg);
    const bool quarter = now.min % HS_SECT_INTERVAL_MIN == 0;
    // At midnight both conditions hold, so a file created then can open with a quarter-hour
    // section and a day section.
    const bool day = now.hour == 0 && now.min == 0;
    uint32_t count = 0;
    // The sections are built ahead of the header because the header has to state their count.
    const std::string sects = frz_sections(msg, 0, quarter, day, &count);
    std::string s;
    uint32_t num_pos = 0, offset = 0;
    if (msg) {
        hs_appendf(&s, "文件头：%s,%s\r\n%s,%02d%02d%02d,", name.c_str(), "v1.0", hs_terminal_id(true).c_str(),
                   now.year % 100, now.month, now.day);
        num_pos = static_cast<uint32_t>(s.size());
        hs_appendf(&s, "%03u,02", count);
        s += sects;
        offset = static_cast<uint32_t>(s.size());
        s += "\n";
    } else {
        // Both row lists are read again for the unit lines. They come in the same order as the
        // captured values, which carry no address in the XML form.
        std::vector<int> mins, days;
        frz_rows(&mins, &days);
        auto rows = [](const std::vector<int>& v) {
            std::vector<std::pair<uint16_t, std::string>> out;
            for (int i : v) out.emplace_back(g_dd_table[i].cp, hs_dd_unit(g_dd_table[i].indexno));
            return out;
        };
        s += XML_HEAD;
        hs_appendf(&s, " <Header fileType=\"FRZ\" fileVer=\"1.00\" devName=\"%s\" />\r\n",
                   hs_xml_attr(hs_dev_name().c_str()).c_str());
        hs_appendf(&s, " <DataAttr type=\"FixFrz\" dataNum=\"%04u\" sectNum=\"", static_cast<unsigned>(mins.size()));
        num_pos = static_cast<uint32_t>(s.size());
        hs_appendf(&s, "%03u\" interval=\"%02dmin\">\r\n", count, HS_SECT_INTERVAL_MIN);
        unit_lines(&s, rows(mins));
        s += " </DataAttr>\r\n";
        // This element has no section count, so the search in read_sectioned meets the count of
        // the FixFrz element.
        hs_appendf(&s, " <DataAttr type=\"DayFrz\" dataNum=\"%04u\">\r\n", static_cast<unsigned>(days.size()));
        unit_lines(&s, rows(days));
        s += " </DataAttr>\r\n";
        s += sects;
        offset = static_cast<uint32_t>(s.size());
        s += XML_TAIL;
    }
    const int w = hs_write_replace(hs_kind_path(HS_KIND_FRZ, name.c_str()).c_str(), s);
    if (w == -2) {
        rt_printf("%s:%s open error!\r\n", "create_frz_rcd_file", name.c_str());
        return -3;
    }
    if (w != 0) return -4;
    return register_new(K_FRZ, now, name, static_cast<uint32_t>(s.size()), offset, num_pos, count);
}

int load_frz_file_rcd(int b_dayfrz)
{
    const int idx = frz_file_info.end_index;
    if (idx < 0 || idx >= static_cast<int>(frz_file_info.file_num)) return -1;
    // Day rows count only when the day freeze was asked for, so a capture holding nothing but day
    // rows is refused with -2 on an ordinary quarter-hour.
    if (frz_rcd.min_frz_num + (b_dayfrz ? frz_rcd.day_frz_num : 0) == 0) return -2;
    history_rcd_file& f = frz_rcd_file[idx];
    const bool msg = std::strstr(f.name, ".msg") != nullptr;
    uint32_t added = 0;
    const std::string sect = frz_sections(msg, frz_file_info.part_id, true, b_dayfrz != 0, &added);
    const std::string text = sect + (msg ? "\n" : XML_TAIL);
    const std::string path = file_path(K_FRZ, idx);
    const uint32_t count = frz_file_info.part_id + added;
    // An XML day section on its own adds no number, so the count digits are left alone. With 3
    // sections so far and both freezes due, the count becomes 5 in the msg form and 4 in the XML
    // form.
    const int rc = replace_from(path, f.offset, text, added ? f.num_pos : NO_COUNT, count);
    if (rc == -1) return -5;
    if (rc != 0) return -6;
    f.offset += static_cast<uint32_t>(sect.size());
    f.len = f.offset + static_cast<uint32_t>(text.size() - sect.size());
    f.node_num = frz_file_info.part_id = count;
    return 0;
}

int frz_rcd_file_deal(const rtc_time_t& now)
{
    return dated_deal(K_FRZ, now, create_frz_rcd_file);
}

int read_frz_rcd_file(int index, uint32_t* count)
{
    return read_sectioned(K_FRZ, index, count, "read_frz_rcd_file");
}

int init_hs_file_frz(int b_new)
{
    reset_kind(K_FRZ);
    const rtc_time_t now = hs_now();
    const bool msg = hs_is_msg() != 0;
    if (!b_new) {
        if (register_listed(K_FRZ, msg) != 0) return -1;
        // Runs without a step in its head for the same reason as in the fixed-point set-up: a
        // removed entry is replaced by the one behind it.
        for (uint32_t i = 0; i < frz_file_info.file_num;) {
            uint32_t n = 0;
            const int r = read_frz_rcd_file(static_cast<int>(i), &n);
            if (r < 0) rt_printf("初始化日冻结电能量记录文件,i = %d, ret=%d,part_id=%d\r\n", int(i), r, int(n));
            if (r == -8 || r == -9) {
                unregister(K_FRZ, i);
                continue;
            }
            ++i;
        }
    }
    // The capture comes first because the file created below takes its opening sections from
    // frz_rcd.
    if (find_date(K_FRZ, now) < 0) get_frz_rcd_data(now);
    return frz_rcd_file_deal(now);
}
