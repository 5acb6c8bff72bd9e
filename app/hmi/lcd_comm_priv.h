// lcd_comm_priv.h — what the folder's own files share of lcd_comm, beside its contract
// api/lcd_comm.h.
#pragma once
#include "api/lcd_comm.h"

// Unit-to-panel commands (payload byte 0; every command ends with four zero bytes).
constexpr uint8_t LCD_CMD_POLL = 0;
constexpr uint8_t LCD_CMD_INIT = 1;
constexpr uint8_t LCD_CMD_CLEAR = 2;
constexpr uint8_t LCD_CMD_TEXT = 4;
constexpr uint8_t LCD_CMD_DOT = 5;
constexpr uint8_t LCD_CMD_LIGHT = 8;
constexpr uint8_t LCD_CMD_LED = 9;
constexpr uint8_t LCD_CMD_LCD_TEST = 10;
constexpr uint8_t LCD_CMD_TELE = 11;
constexpr uint8_t LCD_CMD_LED_TEST = 12;
constexpr uint8_t LCD_CMD_FIELD = 16;
constexpr uint8_t LCD_CMD_KEY_ACK = 32;
// Panel-to-unit frame types (payload byte 0 modulo 32).
constexpr uint8_t LCD_TYPE_KEY = 0x1A;
constexpr uint8_t LCD_TYPE_RMT_KEY = 0x1D;
constexpr uint8_t LCD_TYPE_REQUEST = 0x19;

constexpr int LCD_COLS = 20;
constexpr int LCD_PIXELS = 160;
constexpr int LCD_TEXT_FRAME_FILL = 200;        // records are added until this is exceeded
constexpr int LCD_DOT_DATA = 230;               // bitmap bytes of one record / one frame
constexpr uint32_t LCD_ANSWER_US = 500000;      // answer time-out
constexpr uint32_t LCD_LINK_LOST_US = 5000000;  // no panel frame: link lost
constexpr uint32_t LCD_POLL_US = 200000;
constexpr uint32_t LCD_MENU_US = 100000;
constexpr uint32_t LCD_LED_US = 125000;
constexpr uint32_t LCD_LED_TEST_US = 4000000;
constexpr uint32_t LCD_LCD_TEST_US = 3000000;
constexpr int LCD_RESEND_MAX = 4;

// Bitmap records of the bitmap ring.
struct DOT_DATA_DEF {
    int16_t x, y, w, ex;
    uint8_t num, mode;
    uint8_t dat[LCD_DOT_DATA];
};
struct DOT_DATA_BUF_DEF {
    uint8_t tail, head;               // modulo 64
    DOT_DATA_DEF dot[64];
};
extern DOT_DATA_BUF_DEF tDot;

// The main single-line image.
constexpr int MAIN_IMAGE_UNITS = 80;
struct D_UNIT_DEF {
    uint16_t sx, sy, yx_di;
    uint8_t yx_attrib, yx_value;
    uint32_t addr_close, addr_open, addr_third;   // file offsets of the bitmaps, 0 none
};
struct YC_UNIT_DEF {
    uint16_t sx, sy, yc_di;
    char fmtstr[34];
};
struct MAIN_IMAGE_DEF {
    uint8_t* pBuf;                    // the whole file, null without an image
    uint32_t size;
    uint16_t sImageX, sImageY;
    uint32_t lnImageAddr;             // offset of the background bitmap, 0 none
    uint16_t sYxNum, sYcNum;
    D_UNIT_DEF tYxUnits[MAIN_IMAGE_UNITS];
    YC_UNIT_DEF tYcUnits[MAIN_IMAGE_UNITS];
};
extern MAIN_IMAGE_DEF tImage;

// Receive queue of panel frames.
extern UART_COMM g_tUartHMI;

// Timers (software microsecond clock).
extern uint32_t lcd_comm_delay;       // last panel frame, or a running test

int  HMI_Board_Recv(int len, const uint8_t* frame);   // 0, -1 bad frame, -2 queue full
int  _add_inst_frame(uint8_t cmd, const uint8_t* para, int len);   // 0, -1
int  HMI_add_inst_frame(uint8_t cmd, const uint8_t* para, int len);
void Add_Clear_Screen(void);
void add_led_test(int n);
void add_rmt_pair(int n);

extern uint8_t* g_hzk_buf;
extern int g_hzk_num;                 // glyphs (32 bytes each)
extern int g_hzk_kind;                // 1 row format, 3 converted to column format

// The panel board's slot: the first of type 65, else 68, else 70; -1 none.
int  hmi_panel_slot(void);
