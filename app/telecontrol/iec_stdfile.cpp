// iec_stdfile.cpp — the standard file transfer's frames both services send
// (see iec_stdfile.h).
#include "iec_stdfile.h"

#include <cstdlib>
#include <cstring>

#include "hf_dir.h"
#include "iec101_priv.h"
#include "plat_clock.h"
#include "rt_le.h"
#include "rt_printf.h"

namespace {

constexpr uint8_t COT_REQ = 5, COT_FILE = 13, COT_FILE_NEG = 77;

uint64_t now_us() { return uint64_t(plat_clock_monotonic_ns()) / 1000u; }
// A directory of one space counts as none, just like a null pointer.
bool has_dir(const char* d) { return d && std::strcmp(d, " ") != 0; }
// Low byte first: 0x012345 is written as 45 23 01.
void put24(uint8_t* b, uint32_t v)
{
    put_le16(b, uint16_t(v));
    b[2] = uint8_t(v >> 16);
}
// The directory id in the port's width.
void put_dir(const IEC_FilePort& port, uint8_t* d, uint32_t dir_id)
{
    // With a width of 2 the upper bits of the id are dropped.
    if (port.ioa == 3) put24(d, dir_id);
    else put_le16(d, uint16_t(dir_id));
}

// The directory id in the port's width, then the file name: the bytes written.
int file_obj(const IEC_FilePort& port, uint8_t* d, uint32_t dir_id, uint16_t file_id)
{
    // The returned offset is where the caller's own fields start: 4 with a two-byte id, 5 with a
    // three-byte one. The buffers below are sized for the wider case.
    put_dir(port, d, dir_id);
    put_le16(d + port.ioa, file_id);
    return port.ioa + 2;
}

}  // namespace

void IEC_FileDirEcho(const IEC_FilePort& port, uint32_t dir_id, bool empty_names_dir)
{
    uint8_t d[3 + IEC_DIR_PER_FRAME * IEC_DIR_ENTRY];
    put_dir(port, d, dir_id);
    // A lambda without captures converts to a plain function pointer, so the port has to travel
    // through the context argument.
    const IEC_DirSend send = [](void* c, const uint8_t* f, int len, uint8_t vsq) {
        const IEC_FilePort& pt = *static_cast<const IEC_FilePort*>(c);
        pt.send(pt.ctx, f, len, vsq, COT_REQ, 126);
    };
    // A local copy, because a const port cannot be passed as a plain void*. It lives until
    // IEC_DirList returns.
    IEC_FilePort listing = port;
    if (IEC_DirList(dir_id, d, port.ioa, send, &listing) == 0) {
        if (empty_names_dir) port.send(port.ctx, d, port.ioa, 0, COT_REQ, 126);
        else port.send(port.ctx, nullptr, 0, 0, COT_REQ, 126);
    }
}

// A file that is not found is still recorded in `t`, with length 0 and no sections, and the frame
// goes out with 0x80. An empty file gets the same answer, since only the length decides.
void IEC_FileSelect(const IEC_FilePort& port, TRANSFILE_DEF& t, uint32_t dir_id, uint16_t file_id)
{
    int sections = 0;
    const char* dir = IEC_Getdir(dir_id);
    const uint32_t flen = has_dir(dir) ? hf_get_file_inf(dir, file_id, &sections) : 0;
    // Three bytes of id, two of file name, three of length and one of readiness.
    uint8_t d[9];
    const int o = file_obj(port, d, dir_id, file_id);
    put24(d + o, flen);
    d[o + 3] = flen == 0 ? 0x80 : 0;
    port.send(port.ctx, d, o + 4, 1, COT_FILE, 120);
    t.filename = file_id;
    t.filelenth = uint16_t(flen);
    t.setctionnum = uint16_t(sections);
    t.InfoAddr = dir_id;
    t.filechecksum = 0;
}

void IEC_FileSectionReady(const IEC_FilePort& port, TRANSFILE_DEF& t, uint32_t dir_id, uint16_t file_id,
                          uint8_t section)
{
    uint8_t d[10];
    const int o = file_obj(port, d, dir_id, file_id);
    d[o] = section;
    uint32_t len = 0;   // left 0 by a refusal
    const bool ready = IEC_SectionOpen(t, dir_id, file_id, section, &len) != 0;
    put24(d + o + 1, len);
    d[o + 4] = ready ? 0 : 0x80;
    // Stamped only when the section opened, so a refusal leaves the earlier stamp alone.
    if (ready) t.us0_file_trans = now_us();
    port.send(port.ctx, d, o + 5, 1, COT_FILE, 121);
}

void IEC_FileSegment(const IEC_FilePort& port, TRANSFILE_DEF& t)
{
    uint8_t d[7 + IEC_SEG_MAX];
    const int o = file_obj(port, d, t.InfoAddr, t.filename);
    d[o] = t.transsection;
    // The data goes straight behind the section and length bytes. The length byte is filled in
    // afterwards because n is known only from this call, which also moves `t` on.
    const uint32_t n = IEC_SegmentNext(t, d + o + 2);
    d[o + 1] = uint8_t(n);
    t.us0_file_trans = now_us();
    port.send(port.ctx, d, int(o + 2 + n), 1, COT_FILE, 125);
}

void IEC_FileSegmentStep(const IEC_FilePort& port, TRANSFILE_DEF& t)
{
    // One step sends one frame. The step that sends the last bytes does not close the section; the
    // next one finds transBytes at sectionlenth, sends the closing frame and clears bSegtransing.
    if (t.transBytes < t.sectionlenth) return IEC_FileSegment(port, t);
    IEC_FileLast(port, t.InfoAddr, t.filename, t.transsection, 3, t.sectionchecksum);
    t.bSegtransing = 0;
}

void IEC_FileSegmentRefused(const IEC_FilePort& port, uint32_t dir_id, uint16_t file_id, uint8_t section)
{
    uint8_t d[7];
    const int o = file_obj(port, d, dir_id, file_id);
    d[o] = section;
    // A length byte of 0 stands where a served segment carries its data length.
    d[o + 1] = 0;
    port.send(port.ctx, d, o + 2, 1, COT_FILE_NEG, 125);
}

void IEC_FileLast(const IEC_FilePort& port, uint32_t dir_id, uint16_t file_id, uint8_t section, uint8_t lsq,
                  uint8_t sum)
{
    uint8_t d[8];
    const int o = file_obj(port, d, dir_id, file_id);
    d[o] = section;
    d[o + 1] = lsq;
    d[o + 2] = sum;
    port.send(port.ctx, d, o + 3, 1, COT_FILE, 123);
}

void IEC_FileSectionFree(TRANSFILE_DEF& t, const char* proto)
{
    t.bFiletransing = 0;
    t.bSegtransing = 0;
    std::free(t.pdat);
    // Cleared so that a second call frees a null pointer, which does nothing. The file and section
    // numbers stay in `t`, and the console line below still reads them.
    t.pdat = nullptr;
    rt_printf("\r\n%s文件节传输完毕，释放内存，文件:%d 节:%d\r\n", proto, int(t.filename), int(t.transsection));
}
