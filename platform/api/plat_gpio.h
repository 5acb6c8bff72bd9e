// plat_gpio.h — the kernel side of the sysfs GPIO interface, played off the board.
//
// On the board, writing a line number to "/sys/class/gpio/export" makes the kernel
// create "/sys/class/gpio/gpio<N>/" with its "value" and "direction" attributes.
// Off the board (PLENWICK_ROOT set) those are ordinary files under the root, and
// this stand-in creates them when the driver has exported a line. On the board
// both calls do nothing: the kernel owns sysfs.
// Thread-safe: file-system calls only.
#pragma once

// Off the board: creates "/sys/class/gpio" with empty "export" and "unexport"
// files under the root (what the kernel offers at boot). 0, or -1 when the
// directories or files cannot be made. On the board: 0, nothing done.
int plat_gpio_prepare();

// Off the board: after the driver wrote `line` to the export file, makes
// "/sys/class/gpio/gpio<line>/" with "value" ("0") and "direction" ("in")
// unless they exist already. 0, or -1 on failure. On the board: 0.
int plat_gpio_exported(int line);
