// hmi_fmt_priv.h — what the folder's own files share of hmi_fmt, beside its contract
// api/hmi_fmt.h.
#pragma once
#include "api/hmi_fmt.h"

#include <cstdarg>

constexpr int FMT_TEXT_MAX = 47;     // bytes of one formatted field text
constexpr int FMT_CONV_MAX = 63;     // bytes of one conversion's own text
constexpr int FMT_SPEC_MAX = 23;     // characters of one conversion spec

struct MODIFY_DEF {
    void* pValue;         // the variable being edited
    char* pFmtstr;        // the conversion inside a list row's own format (f only)
    char Fmtstr[24];      // the conversion as scanned
    char Valstr[24];      // the value text being edited
    int16_t x, y;         // column of the value text, pixel row
    char Type;            // conversion letter, 'u' until scanned
    uint8_t Current;      // cursor position in Valstr
    uint8_t Lenth;        // length of Valstr
    uint8_t index;        // row of the list page, 255 plain field
    int bModify;          // 1 editable, 0 shown only
    int bFmtstr;          // 1 when pFmtstr is set
};
extern MODIFY_DEF g_tModify;

// The same into `out` (FMT_TEXT_MAX + 1 bytes) without queueing; returns the
// length and gives the prefix count and value length of the last conversion.
int fmt_Format(char* out, const char* fmt, int* prefix, int* vlen, va_list ap);
int fmt_Sprintf(char* out, const char* fmt, ...);   // fmt_Format with values

uint8_t ValuePtrToStr(char* out, const char* conv, va_list ap);
uint8_t ValuePtrToStr1(char* out, const char* conv, const void* value);
void StrToValue(const char* text, const char* conv, void* var);
// Length of the conversion at `pct` (with "%" and letter) or 0 when invalid;
// the letter into *letter and the conversion text into `conv` (24 bytes).
int ScanFmtStr(char* letter, const char* pct, char* conv);
float atof1(const char* text);

void fmt_InitModify(uint8_t index, int16_t x, int16_t y, void* var, uint8_t show_only,
                    char* fmt, ...);
void fmt_CursorOff(void);
void fmt_CursorOn(void);
void fmt_CursorFlush(void);
int  fmt_CursorLeft(void);
int  fmt_CursorRight(void);
void fmt_CursorAdd(void);
void fmt_CursorSubb(void);
void fmt_MovePoint(int right);
void fmt_GetModifyValue(void);
void fmt_GetModifyValue_Single(void);
int  fmt_GetModifyType(void);

int  fmt_GetStrLenth(const char* fmt, const char* s);
void fmt_StrPrintf(uint16_t x, uint16_t y, uint8_t mode, const char* text);
int  fmt_findchardot(const char* text, char c, char* out);
// Decimals that suit a float of this magnitude (3, 2, 1 or 0).
int  mmi_GetFloatFactor(float value);
