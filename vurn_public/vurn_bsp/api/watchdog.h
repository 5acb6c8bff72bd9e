// watchdog.h — the software watchdog. Every long-running thread registers a named
// item with a time-out in seconds and feeds it in its loop; the supervision thread
// "watchdog_thread" checks the items once a second. An item that was not fed for
// a whole window (period + 1 passes) gets one line in
// "/app/data/wdt_record/wdt_record_plenwick" and the device is restarted with
// "reboot -f". Code that finds an inconsistent state restarts the device through
// watchdog_reset_cpu with a numbered reset code.
//
// Off the board the restart command is recorded by the command layer and the
// process then ends with status 75 (WDT_RESTART_EXIT_STATUS), so a supervisor can
// start it again as the board would; tests replace that exit with
// watchdog_set_exit_hook.
//
// Threads: add_item / remove_item take the item mutex with a 5 s time-out; feed,
// set_period and get_period take no lock (atomic fields, each item fed by its
// owner thread); the supervision thread reads and resets the items without the
// lock and takes it only to copy the name of an item it reports.
//
// The same thread sends the co-processor heartbeat every pass and takes, once,
// the file the co-processor offers. Both need the shared-memory link, which
// fills them in through watchdog_set_link_hooks (unset: the steps are skipped).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

constexpr int WDT_ITEM_MAX = 64;
constexpr size_t WDT_NAME_SIZE = 32;                 // item name field; longer names are cut
constexpr int WDT_RESTART_EXIT_STATUS = 75;          // off the board, after a recorded restart

// Reset codes of watchdog_reset_cpu.
constexpr int WDT_RESET_DEVICE = 2;                  // reset input, remote restart, reset commands, stack stop
constexpr int WDT_RESET_PANEL_SOFT = 3;              // panel soft reset
constexpr int WDT_RESET_DEBUG_PORT = 4;              // debug-port restart

struct wdt_item_t {
    char name[WDT_NAME_SIZE];                        // copy of the caller's name, cut to the field
    std::atomic<uint8_t> used;                       // 1 = slot taken; writers: add/remove (mutex)
    std::atomic<uint8_t> feed;                       // 1 = fed in this window; writers: owner, supervision
    std::atomic<uint32_t> runing;                    // passes counted in this window; writer: supervision
    std::atomic<uint32_t> period;                    // time-out in seconds
};
typedef wdt_item_t _wdt_item;

struct ap_watchdog_t {
    // Operation table, in slot order.
    int (*add_item)(const char* name, int* id, uint32_t period);
    int (*remove_item)(int id);
    int (*feed)(int id);
    int (*set_period)(int id, uint32_t seconds);
    uint32_t (*get_period)(int id);
    int (*start)();
    int (*stop)();
    int (*is_start)();
    int (*record)(const char* name);
    void (*set_debug)(int set);

    char appName[128];                               // "plenwick", part of the record file name
    std::atomic<int> _debug;                         // report fed items too
    wdt_item_t items[WDT_ITEM_MAX];
    std::atomic<uint8_t> runing_flag;                // 1 while supervision runs
    std::mutex mutex;                                // serialises add_item and remove_item (5 s time-out)
};
extern ap_watchdog_t ap_watchdog;

// Item id of the main loop (its owner stores it through watchdog_add_item); -1 = none.
extern int wdt_id_mainloop;

int watchdog_init();     // record directory, items cleared, supervision started: 0
int watchdog_exit();     // stops supervision and waits for the thread to leave: 0

int watchdog_add_item(const char* name, int* id, uint32_t period);
int watchdog_feed(int id);
int watchdog_remove_item(int id);
void watchdog_feed_mainloop();
void watchdog_feed_mainloop_50s();

// Prints "reboot code: %d .\n" on standard output and runs "reboot -f"; returns
// the command's status (off the board the exit hook runs first, see above).
int watchdog_reset_cpu(int i);

// Hooks of the co-processor link, called by the supervision pass:
//  take_offered_file: while the offered file has not been taken; returns 1 once
//    the offer was seen (file flag 0x55 with at least 101 bytes) and handled, so
//    it is not asked again; 0 to be asked again in the next pass.
//  send_heartbeat: writes the heartbeat packet with A = B = heartbeat.
struct WDT_LINK_HOOKS {
    int (*take_offered_file)();
    int (*send_heartbeat)(uint16_t heartbeat);
};
void watchdog_set_link_hooks(const WDT_LINK_HOOKS* hooks);   // nullptr removes them

// Off-board end of the process after a recorded restart; tests install their own.
// Returns the previous hook. nullptr restores the default (_exit with the status).
typedef void (*WDT_EXIT_HOOK)(int status);
WDT_EXIT_HOOK watchdog_set_exit_hook(WDT_EXIT_HOOK fn);
