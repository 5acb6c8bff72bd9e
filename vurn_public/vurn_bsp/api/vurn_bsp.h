// vurn_bsp.h — the board support layer's door: what vurn_public/vurn_bsp offers the
// other folders, one contract piece a line (the SPI flash and the PWM output stay
// inside: nothing outside uses them).
//
//   watchdog.h   software watchdog items, the supervision thread, restart with a code
//   ustimer.h    the 500 us software microsecond clock ("timer_thread")
//   pit.h        the periodic ticks' init and 5 ms entry (their timing records are
//                the runtime layer's pit_stat.h)
//   uart.h       serial ports "/dev/ttyAS%d" and the channel-to-port map
//   can_drv.h    the two CAN controllers of the sub-board bus and its framing
//   e2prom.h     the emulated EEPROM file "/app/data/e2prom.bin"
//   e2prom_map.h where each owner keeps its items in that file
//   rtc.h        the real-time clock chip interface
//   gpio.h       relay outputs, run and error LEDs, the security chip's supply line
//   i2c.h        the I2C bus driver (no bus is opened by the system)
//   dspi.h       the SPI bus driver and the security chip's line primitives
//   gx21m15.h    board temperature
//
// Who calls what, from which thread:
//  - The init and exit entries (watchdog_init, ustimer_init, gpio_init, i2c_init,
//    rtc_init, dspi_init, e2prom_init, can_init and their exits) are called only from
//    quorlet's board init table (the process's main thread, before the worker threads
//    start) and its exit table at shutdown.
//  - watchdog: every long-running thread adds its own item (watchdog_add_item takes
//    the item mutex) and feeds it in its loop without a lock (atomic fields, each item
//    fed by its owner); the supervision thread reads them. watchdog_reset_cpu may be
//    called from any thread. The co-processor link (bsp_share) fills the link hooks
//    once at start-up.
//  - ustimer: any thread reads the clock (ustimer_get_origin / _duration / delays);
//    only "timer_thread" advances it.
//  - pit: `g_stat_periodus_5ms` (rt_lite's pit_stat.h) is written by the 1 ms
//    sampling thread only; the console report and its reset read and clear it.
//  - rt_hooks.cpp fills the runtime layer's g_rt_hooks (a constant initialiser):
//    the print thread's watchdog item and the console's CAN report go through it.
//  - uart: no lock. Each open port is served by one thread (its serial channel
//    thread in app/telecontrol, or the panel and GPS code of the main loop); opening,
//    reconfiguring and closing happen at start-up or in the main loop.
//  - can_drv: can_send, can_recv and the handlers run on the sub-board bus task of
//    app/board (can_app); nothing takes a lock. can_stat is printed by the console (through g_rt_hooks).
//  - e2prom: start-up and the main loop only (settings store, event persistence,
//    history, panel), so the one descriptor needs no lock.
//  - rtc: the clock service of the main loop writes (rtc_time_write); the 5 ms task
//    counts down (rtc_time_write_5ms).
//  - gpio: relay lines are written by the 5 ms task and the maintenance tests, the LEDs
//    by the 5 ms task only, the security chip's supply by the security layer in the
//    main loop.
//  - dspi: the security chip driver, one command at a time. gx21m15: any thread.
#pragma once
#include "can_drv.h"
#include "dspi.h"
#include "e2prom.h"
#include "e2prom_map.h"
#include "gpio.h"
#include "gx21m15.h"
#include "i2c.h"
#include "pit.h"
#include "rtc.h"
#include "uart.h"
#include "ustimer.h"
#include "watchdog.h"
