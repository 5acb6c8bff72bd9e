// bsp_share.h — the co-processor link's door: what vurn_public/bsp_share offers the
// other folders, one contract piece a line.
//
//   vurn_shm_app.h the memory region shared with the E907 co-processor: window
//                  offsets, packet layouts, the packet reads and writes with the retry
//                  rule, the mailbox notices
//   printf_e907.h  the thread that copies the co-processor's text log to the console
//   bsp_ccu.h      the clock controller window (init and exit only)
//   bsp_ustimer.h  the hardware 64-bit microsecond clock
//
// Who calls what, from which thread:
//  - ccu_init, bsp_ustimer_init, shm_init, mb_init and their exits are called only
//    from quorlet's board init table (the process's main thread, before the worker
//    threads start; ccu_init first, bsp_ustimer_init second) and its exit table.
//    shm_init sets the window bases once and hands the watchdog thread its
//    co-processor steps (heartbeat, offered file).
//  - Packets: the layer takes no lock. Each write-window record has one writing
//    thread: app/board's adc_init at start-up (converter range and its notice), the
//    main loop's clock service (app/frame sys_time: time packet and notice) and
//    settings rebuild (app/frame run_set: write_freq_tr), the watchdog thread
//    (heartbeat). Read-window records are read by the sampling thread (app/board
//    adc_isr: sample ring, its index, the firmware version), the clock service
//    (time), the watchdog thread (offered file), the log copy thread (log ring), and
//    the frequency packet by freq_get (app/board) on the measurement, protection and
//    main-loop threads; a record caught mid-write by the co-processor fails its A/B
//    or CRC check and the read is tried again.
//  - printf_e907_init is called once by the main-loop thread after SystemInit
//    (app/main); the copy thread it starts alone reads the log ring and writes its
//    positions (atomics); it ends on its stop or on the process exit flag.
//  - bsp_ustimer_get_origin / bsp_ustimer_get_duration: any thread without a lock
//    (the timing statistics of the sampling thread, the measurement cycle, the main
//    loop and the start-up).
#pragma once
#include "bsp_ccu.h"
#include "bsp_ustimer.h"
#include "printf_e907.h"
#include "vurn_shm_app.h"
