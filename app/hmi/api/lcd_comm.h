// lcd_comm.h — the panel link: the unit's side of the conversation with the panel
// board (bus unit 1). It keeps a shadow of the 20 x 40 text cells the panel shows
// and sends only changed characters, queues bitmaps and commands, sends the LED
// words, polls when nothing else is due, turns key frames into the key queue the
// menu engine reads, resends on a missing answer and re-initialises the panel
// after a lost link. One frame is outstanding at a time.
//
// Thread: main loop only (HMI_Comm_App once per pass of the panel channel). It
// meets the bus thread only through the frame layer (hmi_bus.h).
#pragma once
#include <cstdint>

#include "hmi_bus.h"

constexpr int LCD_SHADOW = 800;                 // (160 / 4) rows x 20 columns
constexpr int LCD_TEXT_MAX = 24;                // bytes of one text request

constexpr const char* MAIN_IMAGE_FILE = "/app/data/mainImage.lcd";
constexpr const char* HZK_FILE = "/app/data/hzk.bin";

struct INST_DEF {
    uint8_t cmd;
    uint16_t len;                     // frame length
    uint8_t para[BUS_FRAME_MAX];      // the complete bus frame
};
struct LCD_INST_BUF_DEF {
    uint8_t tail, head;               // modulo 8
    INST_DEF tInst[8];
};
struct CONTINUE_DATA_DEF {
    uint8_t x;                        // column
    uint8_t y;                        // pixel row
    uint8_t attrib;                   // bit 7 reverse, bit 6 second highlight, bits 0..5 count
    uint8_t dat[LCD_TEXT_MAX];
};
struct CONTINUE_DATA_BUF_DEF {
    uint8_t tail, head, index;        // modulo 128; index not used
    CONTINUE_DATA_DEF tBuf[128];
};
struct LCD_KEY_DEF {
    uint8_t tail, head;               // modulo 8
    uint8_t keybuf[8];
};
struct PARA_DEF {
    int flag;
    uint8_t para[32];                 // pulse times of the panel board's outputs 0..31
};
struct LIGHT_DEF {
    int flag;
    int light;
};
struct TELE_DEF {
    uint8_t cmd;
};

struct LCD_COMM_DEF {
    int bRecv;
    uint8_t ReSend;
    int bClrScreen;
    int b_init_OK;
    int bTestLed, bTestLcd;
    int bTeleMatch, bTeleClrMatch;
    int bLcdUpdate, bLedUpdate;
    int bLock;
    int bFreshLed;
    int bCall;
    int bRefresh;                     // the panel lost its screen: the menu engine redraws the form
    PARA_DEF tInit;
    LIGHT_DEF tLight;
    int tLcdIntrust;                  // present, not used
    LCD_INST_BUF_DEF tInstBuf;
    CONTINUE_DATA_BUF_DEF tContinue;
    LCD_KEY_DEF tKey;
    TELE_DEF tTele;
    uint8_t lcdbuf[LCD_SHADOW];
    uint8_t lcdattrib[LCD_SHADOW];    // 0, 2 or 3
};
extern LCD_COMM_DEF g_tLcdComm;

void lcdcomm_init(void);
void HMI_Comm_App(void);
int  Add_Continue_Data(int x, int y, const char* text, int length, int mode);   // 0, -1
int  lcd_DrawImage(int x, int y, const uint8_t* bitmap, int mode);   // 0, -1 refused
uint8_t Get_Key(void);                // 255 when none
int  mainImage_Init(void);            // 0 image loaded, -1 none, -2 memory, -3 read, -4 bad header
int  mainimage_exit(void);

// Font file of a panel whose glyphs the unit supplies.
int  hzk_read_file(void);             // 0, -1 open, -2 memory, -3 read, -4 CRC, -11 empty
void _hmi_changehzk(int kind);
int  hzk_exit(void);

// Times the panel link re-opened its channels after a lost link (at most once),
// and the channel threads it asked for then (one per protocol-7 channel).
extern int g_lcd_reopen_count;
extern int g_lcd_reopen_threads;
