// modbus_priv.h — what the folder's own files share of modbus, beside its
// contract api/modbus.h.
#pragma once
#include "api/modbus.h"

constexpr int MODBUS_SLAVE_MAX = 32;          // slaves per point kind
constexpr uint8_t MODBUS_TYPE = 7;
constexpr uint32_t MODBUS_TICKS_PER_S = 1600;
constexpr uint32_t MODBUS_GUARD_TICKS = 8;     // 5 ms of quiet after a receiver reset
constexpr uint32_t MODBUS_RETRY_DEFAULT = 1600;   // answer time-out when none is set: 1 s
constexpr int MODBUS_CHNL_LINK_MAX = 5;       // last channel whose link ids fit the point table
constexpr uint8_t MODBUS_LINK_LOST_MISSES = 3;   // polls of a slave unanswered in a row: its link is lost

// Point kinds of poll commands and option entries.
constexpr uint8_t MODBUS_KIND_DI = 1, MODBUS_KIND_AC = 2, MODBUS_KIND_DD = 4;
// Options of a per-slave entry (low nibble of MODBUS_EXT_INF::type).
constexpr uint8_t MODBUS_OPT_DI = 1, MODBUS_OPT_NUM = 2, MODBUS_OPT_BIT = 3, MODBUS_OPT_SENDADDR = 4;

constexpr int modbus_cmd_num = 13;
struct MODBUS_CMD_LEN {
    uint8_t cmd;
    int8_t len;
};
extern const MODBUS_CMD_LEN tModbusCmd[modbus_cmd_num];

void modbus_read(MODBUS* pt, int index);
void modbus_write(MODBUS* pt, uint16_t slave, uint16_t address, int n, const uint8_t* data);
void modbus_send(MODBUS* pt);
// Records a command answer for the relay slot of the DO map entry (link id, cp):
// entry 1 confirmation, 2 termination.
void modbus_slave_yk(int link_id, uint8_t ti, uint8_t cot, uint8_t v, uint16_t cp, int entry);
void modbus_count_slaveaddr(MODBUS* pt, int ch, const link_table* lt, int rows, uint8_t cmd, uint8_t bitbytes,
                            uint8_t readbit, uint8_t kind);
void modbus_sendaddr_init(MODBUS* pt);
// The number in the two characters after "_slave" of a line; 0 when none.
int _getslaveaddr(const char* line);
// Builds (without sending) an exception answer in the send buffer.
void modbus_errorecho(MODBUS* pt, const uint8_t* request, uint8_t code);
// Resets the receiver and restarts its quiet wait (thread).
void modbus_recv_rst(MODBUS* pt);
// `len` of a function code in tModbusCmd, -1 when it has none.
int get_cmd_len(uint8_t cmd);
// Options of "/app/data/pcolcfg.ini" read from a text in memory (modbus_Init's
// second step, also used by tests).
void modbus_init_cfg(MODBUS* pt, const char* text, int size);
// 1 while no slave answered validly within three answer time-outs.
int modbus_comm_fault(const MODBUS* pt);

// Engine-table row 5 of the channel manager.
struct u_RsIEC;
void modbus_row_init(u_RsIEC* inst, int chnl);
void modbus_row_recv(u_RsIEC* inst, uint8_t byte);
int modbus_row_app(u_RsIEC* inst, int chnl);
