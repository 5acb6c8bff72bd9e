// set_store_priv.h — what the folder's own files share of set_store, beside its contract
// api/set_store.h: the declarations no other folder uses.
#pragma once
#include "api/set_store.h"

// Running copies of the passwords (text, NUL-terminated, cut to 4 characters).
struct RUN_PASSWORD {
    char wPasswordstr[10];
    char wPasswordstr2[10];
};

// The settings' items in the EEPROM file (the offsets are the file's one map).
constexpr uint32_t SET_E2P_PRJ_NAME      = E2P_PRJ_NAME;       // 64 bytes, GBK, NUL-padded
constexpr uint32_t SET_E2P_PRJ_NAME_LEN  = E2P_PRJ_NAME_LEN;
constexpr uint32_t SET_E2P_PASSWORD1     = E2P_PASSWORD1;      // 8 bytes of text, CRC at +8
constexpr uint32_t SET_E2P_PASSWORD2     = E2P_PASSWORD2;
constexpr uint32_t SET_E2P_PASSWORD_LEN  = E2P_PASSWORD_LEN;
constexpr uint32_t SET_E2P_U_QUA         = E2P_VQ_RECORD;      // 20 bytes
constexpr uint32_t SET_E2P_SYSTEM_DATA   = E2P_SYSTEM_DATA;    // 256 bytes
constexpr uint32_t SET_E2P_SHADOW_END    = E2P_SHADOWED_END;

// Block trailer, stored right after a value block.
constexpr uint16_t EQUIP_INF_TYPE = 0x3100;
constexpr uint16_t EQUIP_INF_VER  = 0x0100;

// Bits of g_creat_set_file: the main loop regenerates the setting data file while
// it is non-zero.
constexpr uint8_t CREAT_SET_FILE_SET  = 1;   // a setting block was saved
constexpr uint8_t CREAT_SET_FILE_PARA = 2;   // a parameter or internal block was saved
extern uint8_t g_creat_set_file;             // main loop

// Running copies of the passwords (text, NUL-terminated, cut to 4 characters).
extern RUN_PASSWORD g_run_password;          // main loop

// The debug port's network address, mask and gateway (raw words, MSB first octet).
extern uint32_t g_debugnet_ip, g_debugnet_mask, g_debugnet_gate;

// The number of a password text (its leading digits, at most 4; 0 for none).
uint16_t password_number(const char* text);
int write_prjname(const char* text);
int print_EquipParaTable();

// A refused save's line also goes to the operation log.
constexpr int SET_OPLOG_INDEX = 1;
