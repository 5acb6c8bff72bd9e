// fa_gse.h — the peer-signal layer of the distributed feeder automation: the
// node's four published signals and its 48 received signals carried as IEC
// 61850-8-1 GOOSE messages (Ethernet type 0x88B8, a boolean data set per
// publisher) on one network interface.
//
// Off unless "/app/data/goose.cfg" configures it. The file names the interface,
// the node's own publication and up to 16 subscribed publishers, each entry of
// their data sets mapped to the GSE_KI_* key (the input) it carries:
//
//   interface = lo
//   [publish]
//   appid = 0x0001                   ; 0x0000 .. 0x3FFF
//   mac = 01-0C-CD-01-00-01          ; 01-0C-CD-01-00-00 .. 01-0C-CD-01-01-FF
//   gocbRef = PL01/LLN0$GO$gcbFA
//   datSet = PL01/LLN0$dsFA
//   goID = PL01FA
//   confRev = 1
//   vlan = 0                         ; 0 untagged, else the VLAN id (priority 4)
//   [subscribe]                      ; peer index 0, then 1, ... in file order
//   appid = 0x0002
//   gocbRef = PL02/LLN0$GO$gcbFA
//   datSet = PL02/LLN0$dsFA
//   confRev = 1
//   entries = 4
//   entry0 = GSE_KI_M01              ; data-set entry 0 carries input GSE_KI_M01
//
// The publisher sends outval[0..3] ("GSE_KO_FAULT", "GSE_KO_GLOK", "GSE_KO_JT",
// "GSE_KO_GLBS") while g_bgseEnable: a change (bSend) gives stNum + 1, sqNum 0 and
// an immediate frame, repeated after 2, 4, 8 ... ms up to the steady period of 1 s;
// timeAllowedToLive is twice the time to the next frame. The subscriber takes
// frames of its publishers (by APPID and gocbRef; others are ignored), reports a
// data set that does not match the configuration through fa_g_decode(-1), drops
// frames of a simulation, writes the inputs on a new stNum, stamps every valid
// frame and loses a stream whose timeAllowedToLive runs out (its inputs invalid
// until the publisher's next frame, a repetition of the same state included).
//
// Thread "goose" (started by fa_gse_init when configured) does all of it; it
// exchanges with the protection task only through the atomic words of tFAg.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr const char* FA_GSE_CFG = "/app/data/goose.cfg";

struct gse_pub_cfg {
    uint16_t appid = 0;
    uint8_t mac[6] = {0x01, 0x0C, 0xCD, 0x01, 0x00, 0x00};
    std::string gocbRef, datSet, goID;
    uint32_t confRev = 1;
    int vlan = 0;
};

// Builds a frame: destination `dst`, source `src`, the publication `p`, state
// numbers, the boolean values. The frame bytes.
std::vector<uint8_t> gse_encode(const gse_pub_cfg& p, const uint8_t* src, uint32_t tal, const uint8_t* t8,
                                uint32_t stNum, uint32_t sqNum, const int* values, int n);

// fa_gse_init's first step: reads and checks the configuration file into the
// layer and forgets every stream: 0, 1 no file, -1 bad (or the thread runs).
int fa_gse_load_cfg(void);
// The subscriber's handling of one received frame under the loaded configuration,
// as the thread does it; for frames handed in while the thread is not running
// (tools, tests). Ignored while the thread runs.
void fa_gse_receive(const uint8_t* frame, int len);
// The thread's step after each wait for a frame: every stream whose
// timeAllowedToLive has run out is lost (its inputs invalid). Likewise only while
// the thread is not running.
void fa_gse_expire(void);
