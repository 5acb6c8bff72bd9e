// hmi_fmt.h — the panel's field formatter and digit editor. A field format is
// text with at most one conversion ("%" flags width [.precision] [h] letter);
// every value argument is a pointer to the value. fmt_Printf turns a format and
// its value into panel text and queues it on the panel link's text queue; the
// editor turns one field's value into text, lets the keys change it character
// by character and parses it back. Texts are GBK: the cursor never stands on the
// second byte of a pair.
//
// Thread: main loop only (panel link and menu engine); no locks.
#pragma once
#include <cstdint>

// Builds the text of `fmt` with the value pointers that follow and queues it at
// (column x, pixel row y). mode 0 normal, 1 all reversed, 2 the value alone
// reversed (the prefix normal, nothing after the value), 3 the second highlight.
void fmt_Printf(uint16_t x, uint16_t y, uint8_t mode, const char* fmt, ...);
