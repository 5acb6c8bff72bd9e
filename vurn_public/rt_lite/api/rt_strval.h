// rt_strval.h — reading "key = value" options out of a text held in memory.
//
// The option files (the DC calibration, the protocol options of the serial
// channels) are scanned in place: the caller finds a key, then reads the value
// after it. Every read is bounded by the end of the text, so a value cut off at
// the end of the file is read as far as it goes and never past it.
#pragma once

// Whole number after the next '=' from p, decimal or hexadecimal after "0x",
// never reading at or past `end`. Blanks after the '=' are skipped. No '='
// before `end` gives 0; digits stop at the first other character. Values are
// capped below 10^9 (the digits after that are ignored), so no overflow.
long getstrval(const char* p, const char* end);
