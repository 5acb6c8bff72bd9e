// lnk_par.h — the parameter relay between the master stations and the
// cascaded devices: which device serves a parameter address, the element
// layouts of the two address sizes, and the IEC 104 outstation's forwarding of
// the devices' answers.
//
// Parameter elements: a 2-byte address (IEC 101, and IEC 104 types 90 to 93)
// or a 3-byte address (IEC 104 types 48, 55, 102, 108), then 4 value bytes,
// then a QOS byte for the write types 48 and 55.
//
// Thread: main loop (the outstation engines and the cascade polling run there).
#pragma once
#include <cstdint>

#include "tbl.h"

struct IEC104_DEF;

// The cascaded device of parameter address `parAddr`: device n =
// (parAddr - 0x5001) / parameters per bay + 1; its first DO row whose link
// identifier's low five bits are n is copied to `row` with `cp` and `link_cp`
// both set to parAddr (the device answers at the address it was asked for).
// 1 found, 0 not (addresses below 0x5001 belong to no device).
int get_par_ch_info(uint32_t parAddr, do_table* row);

// Element layout conversions of `parNum` elements of type `ti`. Each reads at
// most `in_len` bytes and writes at most `cap`; the result is the bytes
// written, -1 when the elements do not fit either.
//  - 101 -> 104: a 0 third address byte inserted (48, 55: 7 -> 8; 102, 108: 6 -> 7);
//    other types copied as they stand.
//  - dz (104 -> 101): the third address byte dropped (8 -> 7, 7 -> 6); types 90
//    to 93 already carry 2-byte addresses and are copied as they stand (6 bytes
//    for 90, 92; 7 for 91, 93); other types: -1.
//  - data: copies parNum x 7 bytes for type 55, parNum x 6 for other types.
//  - 104 -> 104: copies parNum x 8 bytes for type 55, parNum x 7 for other types.
int get_par_link_101_to_104(uint8_t* out, int cap, const uint8_t* in, int in_len, int parNum, uint8_t ti);
int get_par_link_data_dz(uint8_t* out, int cap, const uint8_t* in, int in_len, int parNum, uint8_t ti);
int get_par_link_data(uint8_t* out, int cap, const uint8_t* in, int in_len, int parNum, uint8_t ti);
int get_par_link_104_to_104(uint8_t* out, int cap, const uint8_t* in, int in_len, int parNum, uint8_t ti);

// Relays a parameter request for the device row `d` (as get_par_ch_info gives
// it): 0 queued on the link's parameter word, -1 refused (see lnk_master_par).
int lnk_master_par_row(const do_table& d, uint8_t ti, uint8_t cot, uint8_t len, const uint8_t* datBuf, uint8_t vsq);

// IEC 104 outstation: queues an answer frame (queue 1, like IEC104_AddFrame);
// with `widen` the 2-byte-address elements of types 102, 108 (6 bytes) and 48,
// 55 (7 bytes) are re-packed with a 0 third address byte first. -1 when the
// frame does not fit.
int IEC104_AddFrame_dz(IEC104_DEF* p, const uint8_t* data, int length, uint8_t vsq, uint8_t cot, uint8_t ti,
                       int widen);
// IEC 104 outstation: forwards the answers of the parameter relays it started
// (confirmation "参数应答帧", termination "参数结束帧") and gives a relay up
// after the security time.
void IEC104_link_par(IEC104_DEF* p);

// The first remote-parameter row with setting group `group_type` and number
// `setno` that is served locally (no cascade link); -1 none.
int get_index_setno(int group_type, int setno);
