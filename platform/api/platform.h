// platform.h — the lowest floor's door: what platform/ offers the other folders, one
// contract piece a line. Each piece is the one seam between the system and the host,
// so that off the board (PLENWICK_ROOT set) nothing outside the private root changes.
//
//   plat_clock.h  wall and monotonic clocks, setting the wall clock, the tests' manual clock
//   plat_thread.h worker threads with name, policy, priority and CPU; sleeping
//   plat_path.h   the fixed absolute paths mapped under PLENWICK_ROOT; on-board test
//   plat_cmd.h    the command layer: programs run from argument vectors, recorded off the board
//   plat_regs.h   physical register windows ("/dev/mem") and their stand-in
//   plat_gpio.h   the kernel side of the sysfs GPIO interface, played off the board
//   plat_esam.h   the security chip's line primitives (a socket to sim/esamsim off the board)
//   plat_eth.h    raw Ethernet frames on one interface (peer signals)
//
// Who calls what, from which thread: plat_clock, plat_cmd, plat_path, plat_regs,
// plat_gpio, plat_esam and plat_eth are thread-safe; any thread may call them.
//  - plat_clock: read by every module (atomics for the manual clock and the wall-clock
//    offset); the wall clock is set only by the clock service of app/frame (sys_time,
//    main loop); the manual clock is for tests and benchmarks.
//  - plat_thread: plat_thread_create by quorlet at start-up and by the modules that
//    start their own threads (print drain, console, timer, watchdog, co-processor log,
//    serial channels, IEC 104 links and servers, maintenance and debug ports,
//    recorder, peer signals); each thread names itself with plat_thread_set_name.
//  - plat_path: every file access maps its path here; the root is read from the
//    environment once and kept (plat_set_root for tests and benchmarks).
//  - plat_cmd: every program the system starts (sync, ifconfig, route, date, ip,
//    reboot ...), from the runtime, board, clock service and network set-up; one
//    record line per command off the board.
//  - plat_regs: the register-block drivers map their windows at start-up and unmap
//    them at shutdown (bsp_share clock controller and counter, vurn_bsp CAN); the
//    counter is then read from any thread (bsp_ustimer). Register reads and writes of
//    a window are serialised by one mutex.
//  - plat_gpio: prepared by quorlet at start-up, asked by the GPIO driver (vurn_bsp).
//  - plat_esam: the SPI driver's chip primitives (vurn_bsp dspi), one lock around each
//    primitive; the driver's caller keeps one command's exchange whole.
//  - plat_eth: one descriptor per user (the peer-signal layer of app/protect).
#pragma once
#include "plat_clock.h"
#include "plat_cmd.h"
#include "plat_esam.h"
#include "plat_eth.h"
#include "plat_gpio.h"
#include "plat_path.h"
#include "plat_regs.h"
#include "plat_thread.h"
