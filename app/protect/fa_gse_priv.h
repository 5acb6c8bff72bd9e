// fa_gse_priv.h — what the folder's own files share of fa_gse, beside its contract
// api/fa_gse.h.
#pragma once
#include "api/fa_gse.h"
#include <cstddef>

struct gse_sub_cfg {
    uint16_t appid = 0;
    std::string gocbRef, datSet;
    uint32_t confRev = 1;
    int entries = 0;
    std::vector<int> input;   // per data-set entry: input index, -1 not used
};

struct gse_cfg {
    std::string ifname;
    bool has_pub = false;
    gse_pub_cfg pub;
    std::vector<gse_sub_cfg> sub;
};

// One decoded GOOSE frame.
struct gse_frame {
    uint16_t appid = 0;
    bool vlan = false;
    std::string gocbRef, datSet, goID;
    uint32_t tal = 0, stNum = 0, sqNum = 0, confRev = 0, numDatSetEntries = 0;
    uint8_t t[8] = {};
    bool simulation = false, ndsCom = false;
    std::vector<int> data;    // 0 / 1 per boolean entry, -1 an entry of another type
};

constexpr uint16_t GSE_ETHERTYPE = 0x88B8;
constexpr uint32_t GSE_T0_MS = 1000;      // steady retransmission period
constexpr uint32_t GSE_TMIN_MS = 2;       // first repetition after a change

// Reads the configuration text: 0, or -1 with a message in *err (the line).
int gse_cfg_parse(const std::string& text, gse_cfg* cfg, std::string* err);

// Decodes a frame: 0, -1 not a GOOSE frame (other Ethernet type), -2 malformed.
int gse_decode(const uint8_t* b, size_t len, gse_frame* f);

// Starts the layer when the configuration file exists and is valid: 0 started,
// 1 not configured, -1 bad configuration or interface (1175 recorded for the
// interface). fa_gse_exit stops the thread.
int fa_gse_init(void);
void fa_gse_exit(void);
