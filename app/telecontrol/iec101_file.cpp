// iec101_file.cpp — IEC 101 file directory and section transfer (read only):
// call directory, select and call file, call section, segments of at most 200
// bytes, last section and segment with their checksums, acknowledgements.
// The answers' frames are those the IEC 104 service sends too (iec_stdfile.h),
// with two-byte directory ids.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hf_dir.h"
#include "iec101.h"
#include "iec101_priv.h"
#include "iec_stdfile.h"
#include "plat_clock.h"
#include "rt_le.h"
#include "rt_printf.h"
#include "run_para.h"

namespace {

// Serves the file requests of an IEC 101 master from the one transfer state kept in the instance's
// tfile. A request is parsed into a Req, its directory id is mapped to a path, and then cause and
// qualifier pick the answer. A section is opened into memory, cut into segments while its checksum
// runs, and released once acknowledged. The listing, opening and segment functions know nothing of
// the IEC 101 link: they work on a callback or on the transfer state alone.
constexpr uint8_t COT_REQ = 5, COT_FILE = 13, COT_UNKNOWN_COT = 109, COT_UNKNOWN_IOA = 111;

// Type and qualifier octets, then cause and common address of one or two bytes each: 4 bytes at
// least, 6 with both settings on.
int head_len() { return 2 + (tRunPara.b101Cot2Byte ? 2 : 1) + (tRunPara.b101App2Byte ? 2 : 1); }
void put24(uint8_t* b, uint32_t v)
{
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
    b[2] = uint8_t(v >> 16);
}
// A single space is IEC_Getdir's mark for an unknown id, so it must match the default there.
bool has_dir(const char* d) { return d && std::strcmp(d, " ") != 0; }

// Request objects: directory id, file id, section, qualifier.
struct Req {
    uint8_t ti, vsq, cot;
    uint16_t dir, file;
    uint8_t section, q;
};
bool parse(const uint8_t* asdu, int len, Req* r)
{
    const int o = head_len();
    // The six object bytes must be present: with a 6-byte head, anything under 12 bytes is dropped
    // unanswered.
    if (len < o + 6) return false;
    *r = Req{asdu[0], asdu[1], asdu[2], get_le16(asdu + o), get_le16(asdu + o + 2), asdu[o + 4], asdu[o + 5]};
    return true;
}

// Mirrors the request's type, ids and section, so that the master can match the answer; only cause
// and qualifier are the caller's.
void respond(IEC101* pt, const Req& r, uint8_t cot, uint8_t q)
{
    uint8_t d[6];
    put_le16(d, r.dir);
    put_le16(d + 2, r.file);
    d[4] = r.section;
    d[5] = q;
    IEC101_Asdu_Add(pt, d, 6, r.vsq, cot, r.ti, 0);
}

// The file-transfer frames go out with two-byte directory ids.
void send_file(void* c, const uint8_t* obj, int len, uint8_t vsq, uint8_t cot, uint8_t ti)
{
    IEC101_Asdu_Add(static_cast<IEC101*>(c), obj, len, vsq, cot, ti, 0);
}
IEC_FilePort file_port(IEC101* pt) { return IEC_FilePort{2, send_file, pt}; }

}  // namespace

const char* IEC_Getdir(uint32_t di)
{
    switch (di) {
    case 0x6804: return HF_DIR_SOE;
    case 0x6805: return HF_DIR_CO;
    case 0x0CEA: return HF_DIR_EXV;
    case 0x680A: return HF_DIR_COMTRADE;
    default: return " ";
    }
}

void IEC101_FreeFile(IEC101* pt)
{
    TRANSFILE_DEF& t = pt->tfile;
    if (!t.bFiletransing) return;
    IEC_FileSectionFree(t, "IEC101");
}

// Fills one frame buffer again and again behind the caller's head, which is written once and must
// survive each send. 17 files give a frame of 15 entries (vsq 0x8F) and one of 2 (0x82). The list
// is owned here and freed on both ways out.
int IEC_DirList(uint32_t dir_id, uint8_t* frame, int head, IEC_DirSend send, void* ctx)
{
    int n = 0;
    const char* dir = IEC_Getdir(dir_id);
    dir_file_struct* files = has_dir(dir) ? hf_get_dir_file(dir, &n) : nullptr;
    if (!files || n <= 0) {
        std::free(files);
        return 0;
    }
    int k = 0;
    for (int i = 0; i < n; ++i) {
        uint8_t* e = frame + head + k * IEC_DIR_ENTRY;
        put_le16(e, uint16_t(files[i].file_name));
        put24(e + 2, files[i].file_size);
        e[5] = 0;
        struct tm tm {};
        const time_t secs = files[i].file_time.tv_sec;
        gmtime_r(&secs, &tm);
        // The time's first field counts milliseconds within the minute, so 59 s becomes 59000;
        // fractions of a second are dropped.
        put_le16(e + 6, uint16_t(tm.tm_sec * 1000));
        e[8] = uint8_t(tm.tm_min);
        e[9] = uint8_t(tm.tm_hour);
        e[10] = uint8_t(tm.tm_mday);
        e[11] = uint8_t(tm.tm_mon + 1);
        // tm_year counts from 1900: 2024 is 124 and goes out as 24.
        e[12] = uint8_t(tm.tm_year % 100);
        ++k;
        if (k == IEC_DIR_PER_FRAME || i + 1 == n) {
            // One entry alone is a single object; several, a sequence.
            send(ctx, frame, head + k * IEC_DIR_ENTRY, k == 1 ? 1 : uint8_t(k | 0x80));
            k = 0;
        }
    }
    std::free(files);
    return n;
}

void IEC101_Direct_Echo(IEC101* pt, uint16_t dir_id) { IEC_FileDirEcho(file_port(pt), dir_id, false); }

int IEC_SectionOpen(TRANSFILE_DEF& t, uint32_t dir_id, uint16_t file_id, uint8_t section, uint32_t* len)
{
    *len = 0;
    uint8_t* part = nullptr;
    const bool match = dir_id == t.InfoAddr && file_id == t.filename && section >= 1 && section <= t.setctionnum;
    if (match) part = hf_get_file_part(IEC_Getdir(dir_id), file_id, section, len);
    // An empty section is refused like a missing one.
    if (!part || *len == 0) {
        std::free(part);
        if (!match) *len = 0;
        return 0;
    }
    // The old pointer is overwritten without being freed, so a section still held must be released
    // before opening another.
    t.pdat = part;
    t.sectionlenth = *len;
    t.transsection = section;
    t.bFiletransing = 1;
    t.bSegtransing = 0;
    t.transBytes = 0;
    t.sectionchecksum = 0;
    return 1;
}

// A section of 450 bytes comes out as 200, 200 and 50, then 0. transBytes never passes
// sectionlenth, so the subtraction cannot wrap.
uint32_t IEC_SegmentNext(TRANSFILE_DEF& t, uint8_t* out)
{
    uint32_t n = t.sectionlenth - t.transBytes;
    if (n > uint32_t(IEC_SEG_MAX)) n = IEC_SEG_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        out[i] = t.pdat[t.transBytes + i];
        // The sum is kept modulo 256: 250 plus 10 gives 4.
        t.sectionchecksum = uint8_t(t.sectionchecksum + out[i]);
    }
    t.transBytes += n;
    return n;
}

void IEC101_EchoSectionReady(IEC101* pt, uint16_t dir_id, uint16_t file_id, uint8_t section)
{
    IEC101_FreeFile(pt);
    IEC_FileSectionReady(file_port(pt), pt->tfile, dir_id, file_id, section);
}

void IEC101_SegmentContinue(IEC101* pt)
{
    TRANSFILE_DEF& t = pt->tfile;
    // Does nothing until the master has called the section (qualifier 6) and its data is held.
    if (!t.bSegtransing || !t.pdat) return;
    IEC_FileSegmentStep(file_port(pt), t);
}

void IEC101_File_Echo(IEC101* pt, const uint8_t* asdu, int len)
{
    Req r;
    if (!parse(asdu, len, &r)) return;
    TRANSFILE_DEF& t = pt->tfile;
    const char* dir = IEC_Getdir(r.dir);
    // The directory is checked before the cause, so an unknown id gets cause 111 even in a
    // directory call.
    if (!has_dir(dir)) return respond(pt, r, COT_UNKNOWN_IOA, r.q);
    if (r.cot == COT_REQ) return IEC101_Direct_Echo(pt, r.dir);
    if (r.cot != COT_FILE) return respond(pt, r, COT_UNKNOWN_COT, r.q);
    switch (r.q) {
    case 1:
        return IEC_FileSelect(file_port(pt), t, r.dir, r.file);
    case 2:
        return IEC101_EchoSectionReady(pt, r.dir, r.file, r.section);
    case 6:
        // Only the section now open may be sent; any other request drops it and is refused.
        if (t.bFiletransing && r.dir == t.InfoAddr && r.file == t.filename && r.section == t.transsection) {
            t.bSegtransing = 1;
            IEC_FileSegment(file_port(pt), t);
        } else {
            IEC101_FreeFile(pt);
            IEC_FileSegmentRefused(file_port(pt), r.dir, r.file, r.section);
        }
        return;
    default:
        return respond(pt, r, COT_FILE, uint8_t(r.q + 0x30));
    }
}

void IEC101_File_Sure(IEC101* pt, const uint8_t* asdu, int len)
{
    Req r;
    if (!parse(asdu, len, &r)) return;
    TRANSFILE_DEF& t = pt->tfile;
    if (!has_dir(IEC_Getdir(r.dir))) return respond(pt, r, COT_UNKNOWN_IOA, r.q);
    if (r.cot != COT_FILE) respond(pt, r, COT_UNKNOWN_COT, r.q);
    switch (r.q) {
    case 1:
    case 2:
        IEC101_FreeFile(pt);
        respond(pt, r, r.cot, r.q);
        return;
    case 3: {
        // The checksum is copied before the callback frees the section. With three sections,
        // acknowledging 1 offers 2, and acknowledging 3 brings the last frame.
        const int next = IEC_SectionAcked(t, r.section, [pt] { IEC101_FreeFile(pt); });
        if (next == 1) {
            IEC101_EchoSectionReady(pt, r.dir, r.file, uint8_t(r.section + 1));
        } else if (next == 2) {
            // These fields are read after the section was freed, so freeing must leave the
            // selection and the file checksum alone.
            IEC_FileLast(file_port(pt), t.InfoAddr, t.filename, r.section, 1, t.filechecksum);
        }
        return;
    }
    // The same section is offered again from its start; its checksum is not added to the file's,
    // as IEC_SectionAcked is bypassed.
    case 4:
        IEC101_FreeFile(pt);
        IEC101_EchoSectionReady(pt, r.dir, r.file, r.section);
        return;
    default:
        return;
    }
}
