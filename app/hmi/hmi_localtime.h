// hmi_localtime.h — the panel's local time (UTC+8, whole seconds) as its
// time fields: the shown clock (hmi_page.cpp) and the clock-setting page
// (hmi_evt.cpp) both start from it. Thread: main loop (the panel runs there).
#pragma once

struct TIME_SHOW;

// The system clock (it follows the off-board offset) as local time into `t`.
void hmi_local_time(TIME_SHOW& t);
