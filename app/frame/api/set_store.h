// set_store.h — the stored settings, equipment parameters, passwords, the
// voltage-quality counters and the system counters in the emulated EEPROM file.
//
// Every other module reaches stored settings only through these helpers. They run
// in the main loop (start-up, panel, tool and telecontrol handling all run there);
// nothing here takes a lock.
//
// Stored layout (byte offsets in the EEPROM file, little-endian): see the SET_E2P_*
// constants. A value block is one 32-bit slot per table row, followed by the
// 10-byte trailer EQUIP_INF.
//
// Power-cut safety: each item in 0x10000..0x1FFFF also has a shadow copy 0x10000
// lower (0x00000..0x0FFFF is otherwise unused). A save writes the complete shadow
// first, then the primary copy data-then-trailer, so after a cut at any point one
// of them holds either the old or the new item whole. A read takes the primary
// copy when it is valid, else the shadow, and reports failure only when neither is
// valid (the caller then falls back to factory defaults). The primary copy keeps
// exactly its documented layout, so tools that read only it still work.
#pragma once
#include <cstdint>

#include "e2prom_map.h"
#include "set_table.h"

// The settings' items in the EEPROM file (the offsets are the file's one map).
constexpr uint32_t SET_E2P_EQUIP_PARA    = E2P_EQU_PARA;       // 127 slots + trailer
constexpr uint32_t SET_E2P_CST_SET       = E2P_INNER_SET;      // 78 slots + trailer
constexpr uint32_t SET_E2P_PUB_SET       = E2P_PUB_SET;        // 41 slots + trailer
constexpr uint32_t SET_E2P_SW_SET        = E2P_LINE_SET;       // section s at + s * stride
constexpr uint32_t SET_E2P_SW_SET_STEP   = E2P_LINE_SET_STRIDE;
constexpr uint32_t SET_E2P_SHADOW_BASE   = E2P_SHADOWED;       // items at or above it have a shadow
constexpr uint32_t SET_E2P_SHADOW_DELTA  = E2P_SHADOW_DELTA;   // shadow = primary - delta

constexpr int SET_SECTION_NUM = 5;                       // setting sections 0 to 4
constexpr int SET_ALL_NUM = PUB_SET_NUM + SW_SET_NUM;    // 206 slots of ReadSet/SaveSet
constexpr int SET_DEF_ALL_NUM = PUB_SET_NUM + 6 * SW_SET_NUM;   // 1031 slots of GetDefSet

// Block trailer, stored right after a value block.
struct EQUIP_INF {
    uint16_t wType;      // 0x3100
    uint16_t wVerH;      // 0x0100
    uint16_t wVerL;      // 0x0100
    uint16_t wCrc;       // CrcStr over the block's bytes
    uint16_t wdescCrc;   // g_crc_set_desc at the time of the save (not compared)
};
static_assert(sizeof(EQUIP_INF) == 10, "stored block trailer is 10 bytes");

// Voltage-quality record: run and pass times of the station side.
struct U_QUA {
    uint32_t run_time[2];
    uint32_t ok_time[2];
    uint16_t crc;        // Modbus_CRC16 over the first 16 bytes
    uint16_t res;        // 0
};
static_assert(sizeof(U_QUA) == 20, "stored voltage-quality record is 20 bytes");

#pragma pack(push, 1)
struct SYSTEM_DATA {
    uint8_t bWriteFlag;
    uint8_t bWriteLock;
    uint16_t wSwTzCount;     // trips
    uint16_t wSwHzCount;     // closes
    uint32_t dwDD[8];        // energy counters
    float fwDD[8];
    uint16_t res[92];
    uint16_t wCrc;           // Modbus_CRC16 over wSwTzCount .. res (252 bytes)
};
#pragma pack(pop)
static_assert(sizeof(SYSTEM_DATA) == 256, "stored system data record is 256 bytes");
static_assert(__builtin_offsetof(SYSTEM_DATA, dwDD) == 6, "record is packed");
static_assert(__builtin_offsetof(SYSTEM_DATA, wCrc) == 254, "CRC is the last word");

extern uint16_t g_crc_set_desc;              // CRC of the setting description file (main loop)

// Panel strings of the trip and close counters.
extern char m_TzCount[12];
extern char m_HzCount[12];

// Range rule of a float setting: 1 when the value is a NaN or infinity, above
// fMax + 5e-5 or below fMin - 5e-5 (computed in double), else 0.
int set_value_out_of_range(float v, float fMax, float fMin);

int ReadPara(float* buf, uint32_t offset, int rows, const TSETTABLE* table);
int SavePara(const float* buf, uint32_t offset, int rows, const TSETTABLE* table);
int SaveEppData(uint32_t offset, const void* data, int bytes);
int ReadEppData(uint32_t offset, void* buf, int bytes);
int ReadSet(int section, float* buf);          // buf: SET_ALL_NUM slots
int SaveSet(int section, const float* buf);
void GetDefPara(float* buf, int rows, const TSETTABLE* table);
void GetDefSet(float* buf);                    // buf: SET_DEF_ALL_NUM slots
int ReadSysData(SYSTEM_DATA* rec);
int WriteSysData(SYSTEM_DATA* rec);
int ReadPassword();                            // also sets tRunPara.wPassword
int SavePassword(const char* text);
int SavePassword2(const char* text);
int ReadUqua();                               // into g_sw_pub.vol_qua_run_time / vol_qua_ok_time
int SaveUqua(int clr);
int read_prjname(char* buf);                   // buf: 64 bytes
void GetDefDebugNetPara();

// The byte store and the two record CRCs under the helpers: the EEPROM file with
// CrcStr (blocks) and Modbus_CRC16 (passwords, voltage quality, system data),
// by default. A test installs its own store to cut a save short at a chosen
// byte; installing null puts the EEPROM file back.
struct SET_STORE_IO {
    int (*read)(uint32_t offset, void* buf, uint32_t len);          // 0 or negative
    int (*write)(uint32_t offset, const void* buf, uint32_t len);   // 0 or negative
    uint16_t (*crc_str)(const uint8_t* p, int len);
    uint16_t (*crc_modbus)(const uint8_t* p, int len);
};
void set_store_use_io(const SET_STORE_IO* io);
