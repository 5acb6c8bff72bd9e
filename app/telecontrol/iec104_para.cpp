// iec104_para.cpp — the IEC 104 services for data other than commands: the
// parameter types 48, 55, 90 to 93, 102 and 108, the setting-group switch and
// query (200, 201), the settings read and write (202, 203), the file service
// (210), the program update (211), the standard file transfer (120 to 126) and
// the engine's supervision of them (step 15).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "adc.h"
#include "hmi_set.h"
#include "iec101.h"
#include "iec101_priv.h"
#include "iec104.h"
#include "iec104_app.h"
#include "iec104_app_priv.h"
#include "iec104_priv.h"
#include "iec_stdfile.h"
#include "iec_svc.h"
#include "iec_svc_priv.h"
#include "lnk_par.h"
#include "net_104_priv.h"
#include "rt_le.h"
#include "sec_iec.h"
#include "net_104.h"
#include "plat_clock.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "run_para.h"
#include "run_set.h"
#include "sec_iec_priv.h"
#include "watchdog.h"

namespace {

// COT_REFUSED is decimal 47 (0x2F), while the negative confirmation is 0x07 | 0x40 = 0x47, so the
// two are different causes on the line.
constexpr uint8_t COT_FILE = 13, COT_REFUSED = 47, COT_NEG_ACTCON = COT_ACTCON | COT_NEG;
constexpr int FREE_MIN = 64;

const TSET* set() { return pRunSet.load(std::memory_order_acquire); }
uint32_t get24(const uint8_t* b) { return uint32_t(b[0] | b[1] << 8 | b[2] << 16); }
// Unsigned subtraction stays right across a wrap of the clock, as long as the span is below about
// 71 minutes.
uint32_t since(uint32_t t0) { return uint32_t(IEC104_Now() - t0); }
// 4294 s is the last value whose microseconds fit in 32 bits. A longer limit saturates, and
// since() can never exceed that, so such a limit never expires.
uint32_t secs_us(uint32_t s) { return s > 4294u ? 0xFFFFFFFFu : s * 1000000u; }
// The file-service idle limits are five times t1 (up to 65535 s): beyond the
// 71 minutes of the 32-bit microsecond clock, so they are timed on 64 bits.
uint64_t now_us64() { return uint64_t(plat_clock_monotonic_ns()) / 1000u; }
// Idle time since a mark, read at the check: the steps before it may just have set the mark.
uint64_t idle_us(uint64_t t0) { return now_us64() - t0; }

// ---- parameter types ---------------------------------------------------------
int element_size(uint8_t ti)
{
    // The sizes are address, four value bytes and, for writes, one qualifier: 48 and 55 have 3 + 4
    // + 1, 91 and 93 have 2 + 4 + 1, 90 and 92 have 2 + 4, 102 and 108 have 3 + 4. They must agree
    // with is_read and wide_addr, which place the fields.
    switch (ti) {
    case 48: case 55: return 8;
    case 90: case 92: return 6;
    default: return 7;   // 91, 93, 102, 108
    }
}
bool is_read(uint8_t ti) { return ti == 102 || ti == 108 || ti == 90 || ti == 92; }
bool wide_addr(uint8_t ti) { return ti == 48 || ti == 55 || ti == 102 || ti == 108; }

void par_local(IEC104_DEF* p, uint8_t ti, uint8_t vsq, uint8_t cot, uint16_t asdu_len)
{
    // A write takes two steps: preset frames select the values, then solidify frames store them.
    // The log in p->plog links the steps by counting frames of each kind, remembering refused
    // presets and timing the gap.
    IEC_PAR_LOG& lg = p->plog;
    const TSET* s = set();
    const int n = vsq & 0x7F;
    const int es = element_size(ti);
    const uint8_t* el = p->arrRecvBuf + 12;
    // After this test each element lies inside the received ASDU, so the loop below needs no
    // further bounds checks.
    if (n == 0 || asdu_len < 6 + n * es) {
        rt_printf("参数报文长度错误(ti=%d,vsq=%d,len=%d)\r\n", int(ti), int(vsq), int(asdu_len));
        IEC104_Echo_I(p, COT_NEG_ACTCON);
        return;
    }
    const uint32_t now = dTCounter.load(std::memory_order_relaxed);
    const bool expired = uint32_t(now - lg.ctrlParTime) > tRunPara.dYKTime;
    if (expired) {
        // Once the time limit has passed, counting starts afresh, so the next preset is frame 1
        // again. A solidify that arrives late is still refused below.
        lg.CountPreset = lg.CountSet = 0;
        std::memset(lg.WrongCount, 0, sizeof lg.WrongCount);
        rt_printf("超时清除104报文缓存区\r\n");
    }
    const bool writes = !is_read(ti);
    const int vo = wide_addr(ti) ? 3 : 2;   // value offset in the element
    // The qualifier of the first element decides for the whole frame. For type 48 it is byte 3 + 4
    // = 7 of the element, for type 91 byte 6.
    const uint8_t qos0 = writes ? el[vo + 4] : 0;
    const bool preset = writes && cot == COT_ACT && (qos0 & 0x80);
    const bool solidify = writes && cot == COT_ACT && !(qos0 & 0x80);
    const bool cancel = writes && cot == COT_DEACT;
    if (writes && cot == COT_ACT) {
        // Only the logged copy is cut to the row length; the elements themselves are processed
        // from the receive buffer.
        const int bytes = n * es < YT_ROW_LEN ? n * es : YT_ROW_LEN;
        if (preset) {
            if (lg.CountPreset < YT_ROWS) {
                std::memset(lg.PresetData[lg.CountPreset], 0, YT_ROW_LEN);
                std::memcpy(lg.PresetData[lg.CountPreset], el, size_t(bytes));
                lg.WrongCount[lg.CountPreset] = 0;
            }
            // Counts on past the last row, so frames beyond YT_ROWS are processed but neither
            // stored nor marked as wrong.
            ++lg.CountPreset;
            rt_printf("104预置报文[第%d帧]：", lg.CountPreset);
            // A new preset lifts the block that a cancel has set.
            lg.bSetParaDisable = 0;
        } else {
            if (lg.CountSet < YT_ROWS) {
                std::memset(lg.SetData[lg.CountSet], 0, YT_ROW_LEN);
                std::memcpy(lg.SetData[lg.CountSet], el, size_t(bytes));
            }
            ++lg.CountSet;
            rt_printf("104固化报文[第%d帧]：", lg.CountSet);
        }
        for (int i = 0; i < bytes; ++i) rt_printf("%02x  ", el[i]);
        rt_printf("\r\n");
    }
    const uint32_t yc = s ? s->dYC_num : 0;
    uint8_t cause = COT_ACTCON;
    // Each answer element is as long as its request element, so what came in one APDU fits here.
    uint8_t out[256];
    int o = 0;
    // Set for the parameter calls in the loop and taken back before the answer is queued.
    iec_par_context(&lg);
    const int prow = lg.CountPreset - 1, srow = lg.CountSet - 1;
    // The nth solidify frame is judged by the nth preset frame. If only the second preset was
    // refused, the first solidify may still pass and the second is refused.
    const bool marked = srow >= 0 && srow < YT_ROWS && srow < lg.CountPreset && lg.WrongCount[srow];
    for (int k = 0; k < n; ++k) {
        const uint8_t* e = el + k * es;
        const uint16_t a = get_le16(e);
        uint16_t pa = a;
        // Addresses past the first yc parameters are folded back onto them. With yc = 10, address
        // 0x500C lies 11 above 0x5001, and 11 % 10 = 1 gives 0x5002.
        if (yc != 0 && !(a > 0x5000 && uint32_t(a) < 0x5001u + yc)) pa = uint16_t(((uint32_t(a) - 0x5001u) % yc) + 0x5001u);
        const bool low = a < IEC_PAR_FIRST;   // never folded into the parameter range
        rt_printf("parCount=%d,vsq=%x,parAddr=%x addrfirst=%X addLenParLen=%x\r\n", k, unsigned(vsq), unsigned(pa),
                  unsigned(a), unsigned(es));
        uint8_t val[4] = {};
        if (is_read(ti)) {
            rt_printf("读遥参 parAddr=%x\r\n", unsigned(pa));
            // A failed read does not stop the loop: the cause turns negative for the whole frame,
            // and the remaining elements are still read and returned.
            if (low || !readRunParId(1, pa, val)) {
                rt_printf("读遥参未找到对应地址的定值 parAddr=%x\r\n", unsigned(pa));
                cause = COT_NEG_ACTCON;
            }
        } else {
            std::memcpy(val, e + vo, 4);
            if (preset) {
                rt_printf("参数预置...\r\n");
                if (low || !selectRunParId(1, pa, val)) {
                    rt_printf("预置遥参失败,parAddr=%x,请检查地址或参数值\r\n", unsigned(pa));
                    cause = COT_NEG_ACTCON;
                    // Marks this preset frame, so that the solidify frame with the same number is
                    // refused.
                    if (prow >= 0 && prow < YT_ROWS) lg.WrongCount[prow] = 1;
                }
            } else if (solidify) {
                rt_printf("参数固化...\r\n");
                // The late frame is refused as a whole, since expired holds for each of its
                // elements.
                if (expired) {
                    lg.bSetParaDisable = 0;
                    rt_printf("预置->固化过程时间超时..\r\n");
                    cause = COT_NEG_ACTCON;
                } else if (marked) {
                    rt_printf("[第%d帧]104预置报文出错,请检查...\r\n", srow + 1);
                    cause = COT_NEG_ACTCON;
                } else if (lg.bSetParaDisable) {
                    rt_printf("预置报文出错或取消预置,禁止固化定值\r\n");
                    cause = COT_NEG_ACTCON;
                } else if (low || cause != COT_ACTCON || !wirteRunParId(1, pa, val, ti)) {
                    // One refused element refuses the rest of the frame.
                    rt_printf("固化遥参失败,parAddr=%x,请检查..\r\n", unsigned(pa));
                    cause = COT_NEG_ACTCON;
                }
            } else if (cancel) {
                rt_printf("取消预置...\r\n");
            }
        }
        // The answer element: the address as received, then the value (and QOS).
        out[o++] = uint8_t(a);
        out[o++] = uint8_t(a >> 8);
        if (wide_addr(ti)) out[o++] = 0;
        std::memcpy(out + o, val, 4);
        o += 4;
        if (writes) out[o++] = preset ? 0x80 : solidify ? 0 : qos0;
    }
    if (is_read(ti)) {
        rt_printf("读最后一个参数,上送报文,addlen==%d\r\n", o);
    } else if (preset) {
        rt_printf("预置最后一个参数,上送报文,addlen==%d\r\n", o);
        // The time allowed until the solidify frame runs from here, and each further preset renews
        // it.
        lg.ctrlParTime = now;
    } else if (solidify) {
        if (expired) rt_printf("设置遥参超时,上送报文...\r\n");
        else if (marked) rt_printf("预置报文出错,不允许写,上送报文...\r\n");
        else if (lg.bSetParaDisable) rt_printf("取消预置,不允许写,上送报文...\r\n");
        else rt_printf("固化最后一个参数,上送报文,addlen==%d\r\n", o);
    } else if (cancel) {
        // Blocks solidify frames until another preset arrives. With the time at 0, the next
        // request counts as expired as soon as dTCounter exceeds dYKTime.
        lg.bSetParaDisable = 1;
        rt_printf("取消预置最后一个参数,上送报文,addlen==%d,QOS(104)=%02x\r\n", o, unsigned(qos0));
        cause = COT_DEACTCON;
        lg.ctrlParTime = 0;
    } else {
        return;
    }
    iec_par_context(nullptr);
    IEC104_AddFrame(p, out, o, vsq, cause, ti);
}

void par_types(IEC104_DEF* p, uint8_t ti, uint8_t vsq, uint8_t cot, uint16_t asdu_len)
{
    rt_printf("\r\n进入读/写定值处理流程....\n\r");
    const TSET* s = set();
    if (!s) return;
    if (s->wEquTypeManager) {
        // Relayed to the cascaded device of the first element's address, its
        // elements with 2-byte addresses; nothing is answered until it answers
        // (IEC104_link_par), and a request that is not relayed gets no answer.
        const int n = vsq & 0x7F;
        const int objs = int(asdu_len) - 6;
        do_table row{};
        uint8_t buf[LNK_BUF];
        // Two object bytes are the least from which the first address can be read.
        if (n == 0 || uint32_t(n) > s->dYC_num || objs < 2 || !get_par_ch_info(get_le16(p->arrRecvBuf + 12), &row))
            return;
        const int len = get_par_link_data_dz(buf, LNK_BUF - 1, p->arrRecvBuf + 12, objs, n, ti);
        if (len < 0 || row.owner >= LNK_SLOT_NUM) return;
        // The flag and the time are set only when the link took the request, so nothing is awaited
        // for a failed hand-over.
        if (lnk_master_par_row(row, ti, cot, uint8_t(len), buf, uint8_t(n)) == 0) {
            p->lnk_par_send_flag |= 1u << row.owner;
            p->us0_lnk_par = IEC104_Now();
        }
        return;
    }
    // Equipment with neither type flag set does not answer parameter requests.
    if (s->wEquTypeKRVA) par_local(p, ti, vsq, cot, asdu_len);
}

// ---- standard file transfer ----------------------------------------------------
// The answers' frames are those the IEC 101 service sends too (iec_stdfile.h),
// with three-byte directory ids.
struct FReq {
    uint8_t ti, vsq, cot;
    uint32_t dir;
    uint16_t file;
    uint8_t section, q;
};
bool parse(const uint8_t* asdu, int len, FReq* r)
{
    // Thirteen bytes are the header (6), directory (3), file (2), section (1) and qualifier (1).
    // asdu points at the type identification, not at the start of the APDU.
    if (len < 13) return false;
    *r = FReq{asdu[0], asdu[1], uint8_t(asdu[2] & 0x3F), get24(asdu + 6), get_le16(asdu + 9), asdu[11], asdu[12]};
    return true;
}

// The file-transfer frames go out with three-byte directory ids.
void send_file(void* c, const uint8_t* obj, int len, uint8_t vsq, uint8_t cot, uint8_t ti)
{
    IEC104_AddFrame(static_cast<IEC104_DEF*>(c), obj, len, vsq, cot, ti);
}
IEC_FilePort file_port(IEC104_DEF* p) { return IEC_FilePort{3, send_file, p}; }

}  // namespace

void IEC104_File_Respone(IEC104_DEF* p, const uint8_t* asdu, uint8_t cot, uint8_t q)
{
    uint8_t d[7];
    // Type and VSQ are mirrored too, so the answer differs from the request only in cause,
    // qualifier and the header fields that IEC104_AddFrame fills in.
    std::memcpy(d, asdu + 6, 6);   // IOA, NOF, NOS of the request
    d[6] = q;
    IEC104_AddFrame(p, d, 7, asdu[1], cot, asdu[0]);
}

void IEC104_FreeFile(IEC104_DEF* p)
{
    TRANSFILE_DEF& t = p->tfile;
    // Does nothing when no transfer or buffer exists, so it may be called before any new step and
    // more than once.
    if (!t.bFiletransing && !t.pdat) return;
    IEC_FileSectionFree(t, "IEC104");
}

void IEC104_Direct_Echo(IEC104_DEF* p, uint32_t dir_id) { IEC_FileDirEcho(file_port(p), dir_id, true); }

void IEC104_EchoSectionReady(IEC104_DEF* p, uint32_t dir_id, uint16_t file_id, uint8_t section)
{
    // p->tfile describes one section at a time, so the former one is released before the next is
    // prepared.
    IEC104_FreeFile(p);
    IEC_FileSectionReady(file_port(p), p->tfile, dir_id, file_id, section);
}

void IEC104_SegmentContinue(IEC104_DEF* p)
{
    TRANSFILE_DEF& t = p->tfile;
    if (!t.bSegtransing || !t.pdat) return;
    // With too few free slots the transfer just pauses; the next IEC104_Supervise pass tries
    // again.
    if (IEC104_TxFree(&p->TxBuf[1]) < FREE_MIN) return;
    IEC_FileSegmentStep(file_port(p), t);
}

void IEC104_File_Echo(IEC104_DEF* p, const uint8_t* asdu)
{
    FReq r;
    // The APDU length also counts the four control bytes, hence the 4 taken off.
    if (!parse(asdu, p->arrRecvBuf[1] - 4, &r)) return;
    TRANSFILE_DEF& t = p->tfile;
    if (r.cot == COT_REQ) return IEC104_Direct_Echo(p, r.dir);
    if (r.cot != COT_FILE) return IEC104_File_Respone(p, asdu, COT_UNKNOWN_COT, r.q);
    switch (r.q) {
    case 1:
        return IEC_FileSelect(file_port(p), t, r.dir, r.file);
    case 2:
        // A call of the file (no section named) offers its first section.
        return IEC104_EchoSectionReady(p, r.dir, r.file, r.section ? r.section : 1);
    case 6:
        // Only the section now on offer may be called. Any other call ends the transfer and is
        // refused, so the master has to start over.
        if (t.bFiletransing && r.dir == t.InfoAddr && r.file == t.filename && r.section == t.transsection) {
            t.bSegtransing = 1;
            t.sectionchecksum = 0;
            // Restarts the idle limit that IEC104_Supervise checks.
            t.us0_file_trans = now_us64();
            IEC_FileSegment(file_port(p), t);
        } else {
            IEC104_FreeFile(p);
            IEC_FileSegmentRefused(file_port(p), r.dir, r.file, r.section);
        }
        return;
    default:
        // Keeps the request's qualifier bits and sets 0x30 on top: 3 comes back as 0x33.
        return IEC104_File_Respone(p, asdu, COT_FILE, uint8_t(r.q | 0x30));
    }
}

void IEC104_File_Sure(IEC104_DEF* p, const uint8_t* asdu)
{
    FReq r;
    if (!parse(asdu, p->arrRecvBuf[1] - 4, &r)) return;
    TRANSFILE_DEF& t = p->tfile;
    if (r.cot != COT_FILE) IEC104_File_Respone(p, asdu, COT_UNKNOWN_COT, r.q);
    switch (r.q) {
    case 1:
    case 2:
        // An acknowledgement of the whole file, positive or negative, ends the transfer and is
        // mirrored.
        IEC104_FreeFile(p);
        IEC104_File_Respone(p, asdu, r.cot, r.q);
        return;
    case 3: {
        // The next section follows while one remains, then the file ends.
        const int next = IEC_SectionAcked(t, r.section, [p] { IEC104_FreeFile(p); });
        if (next == 1) IEC104_EchoSectionReady(p, r.dir, r.file, uint8_t(r.section + 1));
        else if (next == 2) IEC_FileLast(file_port(p), t.InfoAddr, t.filename, r.section, 1, t.filechecksum);
        return;
    }
    case 4:
        IEC104_FreeFile(p);
        // A refused section is prepared again from its start under the same number.
        IEC104_EchoSectionReady(p, r.dir, r.file, r.section);
        return;
    default:
        return;
    }
}

// ---- setting groups --------------------------------------------------------------
int IEC104_SectionWrite(IEC104_DEF* p, const uint8_t* group)
{
    const uint16_t g = get_le16(group);
    uint8_t cause = COT_NEG_ACTCON;
    const TSET* s = set();
    if (!s || !s->bTT_EDIT_YB) {
        rt_printf("\r\n远方修改定值未投入!\r\n");
    } else if (g <= IEC_SECTION_MAX) {
        // The target must be set before the change is started, which takes no argument. Only a
        // result of 2 is confirmed; a group above the limit or a disabled option leaves the
        // negative cause. The answer names the requested group either way.
        m_dstsection = g;
        if (mmd_changesection() == 2) cause = COT_ACTCON;
    }
    uint8_t d[5] = {0, 0, 0, group[0], group[1]};
    return IEC104_AddFrame(p, d, 5, 1, cause, 200);
}

int IEC104_SectionRead(IEC104_DEF* p)
{
    uint8_t d[9] = {};
    // Behind the zero address follow the running group, then 0 and IEC_SECTION_MAX as the range.
    put_le16(d + 3, m_runsection);
    put_le16(d + 5, 0);
    put_le16(d + 7, IEC_SECTION_MAX);
    return IEC104_AddFrame(p, d, 9, 1, COT_ACTCON, 201);
}

// ---- dispatch ----------------------------------------------------------------------
int IEC104_Para_App(IEC104_DEF* p, uint16_t asdu_len)
{
    // Returns 0 only for a type it does not know, so that the caller answers "unknown type". A
    // service that fails still returns 1, or the master would get a second answer.
    const uint8_t* rb = p->arrRecvBuf;
    const uint8_t ti = rb[6], vsq = rb[7], cot = rb[8] & 0x3F;
    switch (ti) {
    case 48: case 55: case 90: case 91: case 92: case 93: case 102: case 108:
        par_types(p, ti, vsq, cot, asdu_len);
        return 1;
    case 200:
        // The group number is two bytes behind the address: 6 + 3 + 2 = 11.
        if (asdu_len < 11) return IEC104_Echo_I(p, COT_NEG_ACTCON), 1;
        IEC104_SectionWrite(p, rb + 15);
        return 1;
    case 201:
        IEC104_SectionRead(p);
        return 1;
    case 202:
        if (iec_setread(p, rb + 12, int(asdu_len) - 6, vsq, 1) != 0) IEC104_Echo_I(p, COT_REFUSED);
        return 1;
    case 203: {
        const int r = iec_setwrite(p, rb + 12, int(asdu_len) - 6, cot, vsq, 1);
        const uint8_t c = cot == COT_DEACT ? (r == 0 ? COT_DEACTCON : uint8_t(COT_DEACTCON | COT_NEG))
                                           : (r == 0 ? COT_ACTCON : COT_NEG_ACTCON);
        IEC104_Echo_I(p, c);
        return 1;
    }
    case 210:
        // Stored first, because iec_file_app is not given the VSQ as an argument.
        p->tf.vsq = vsq;
        if (asdu_len < 11 || iec_file_app(p, rb + 15, cot, int(asdu_len) - 9, 1) != 0) IEC104_Echo_I(p, COT_REFUSED);
        return 1;
    case 211:
        if (asdu_len < 10) return IEC104_Echo_I(p, COT_REFUSED), 1;
        iec_pro_update(p, cot, rb[15], 1);
        return 1;
    case 122:
        IEC104_File_Echo(p, rb + 6);
        return 1;
    case 124:
        IEC104_File_Sure(p, rb + 6);
        return 1;
    default:
        return 0;
    }
}

void IEC104_ReadSegments(IEC104_DEF* p)
{
    // As many segments as the k window takes now (a bounded number when it is
    // off), each only while the queue keeps its reserve.
    for (int n = IEC104_WindowFree(p, IEC104_FRAMES_PER_STEP);
         n > 0 && p->tf.bTransing && IEC104_TxFree(&p->TxBuf[1]) >= FREE_MIN; --n)
        iec_readfile_send(p, 1);
}

void IEC104_Supervise(IEC104_DEF* p)
{
    // Needs 64 bits: 65535 s give 5 * 65535 * 1000000, about 3.3e11 microseconds.
    const uint64_t idle = 5u * uint64_t(tRunPara.w104AckTime) * 1000000u;
    IEC104_SegmentContinue(p);                                                          // 1
    if (p->tfile.bFiletransing && idle_us(p->tfile.us0_file_trans) > idle) IEC104_FreeFile(p);   // 2
    IEC104_ReadSegments(p);                                                             // 3
    // The request is served once: the flag is cleared even if there was nothing to send or the
    // instance is not a network one.
    if (p->bEchosecmd5) {                                                               // 4
        const int n = sec_md5_echo(p->chnl, p->extSendBuf);
        if (n > 0 && p->type == IEC104_TYPE_NET) net_104_send_ext(p->cNetIndex, p->extSendBuf, n);
        p->bEchosecmd5 = 0;
    }
    if ((p->tf.bTransing || p->tf.bdatTraned) && idle_us(p->tf.us0_file_trans) > idle) {       // 5
        log_str_time(1, "读文件传输超时!!!!!!!", 1, 0);
        iec_freefile(&p->tf);
        p->tf.bTransing = p->tf.bdatTraned = 0;
    }
    if (p->tf.bdatwriting && idle_us(p->tf.us0_file_write) > idle) {                         // 6
        std::free(p->tf.writebuf);
        // Cleared after the release, so that a later free of the same pointer does no harm.
        p->tf.writebuf = nullptr;
        p->tf.bdatwriting = 0;
    }
    IEC104_UpdateRestart(p);                                                            // 7
    // A preset that is not followed up in time is forgotten together with its stored data.
    if (p->tr.bpreset && since(p->tr.us0_preset) > secs_us(tRunPara.dSM2Time)) {            // 8
        rt_printf("104预置参数超时清除\r\n");
        p->tr.bpreset = 0;
        std::memset(p->tr.di, 0, sizeof p->tr.di);
    }
}

void IEC104_UpdateRestart(IEC104_DEF* p)
{
    // The flag steps from its first nonzero value to 2 after two seconds, and the call after that
    // resets the device. Testing for 2 first keeps both steps from happening in one call.
    if (p->tf.bUpdateReset == 2) {
        // One pass after the notice, so the console has shown it before the reset.
        p->tf.bUpdateReset = 0;
        watchdog_reset_cpu(WDT_RESET_DEVICE);
    } else if (p->tf.bUpdateReset && since(p->tf.us0_updatereset) > 2000000u) {
        rt_printf("104远程升级，装置复位\r\n");
        p->tf.bUpdateReset = 2;
    }
}

void IEC104_Reset_File(IEC104_DEF* p)
{
    iec_svc_reset(p, 1);
    IEC104_FreeFile(p);
}
