// watchdog_priv.h — what the folder's own files share of watchdog, beside its contract
// api/watchdog.h.
#pragma once
#include "api/watchdog.h"

constexpr uint32_t WDT_PASS_US = 1000000;            // supervision pass: 1 s
constexpr int WDT_MUTEX_TIMEOUT_S = 5;
constexpr int WDT_RECORD_LINE_MAX = 256;

constexpr const char* WDT_RECORD_DIR = "/app/data/wdt_record";

// Reset codes of watchdog_reset_cpu.
constexpr int WDT_RESET_FILE_SERVICE = 1;            // program update completed through the file service

constexpr int WDT_RESET_PROTECT_FIRST = 0x33;        // inconsistent protection state 0x33 .. 0x39
constexpr int WDT_RESET_PROTECT_LAST = 0x39;

int watchdog_feed_protect(int p);

int CreateNewFolder(const char* path);   // -1 for null, else 0 (makes it with mode 0775 when missing)

// One supervision pass (what "watchdog_thread" does after each 1 s sleep). Tests
// call it directly to step through windows without sleeping.
void watchdog_supervise_once();

// Test set-up: the sleep between passes of "watchdog_thread" (default 1 s).
void watchdog_set_pass_interval_us(uint32_t us);
