// hmi.h — what the panel subsystem (app/hmi) offers the other folders: the front
// panel (bus, link, menus, LEDs), the maintenance and debug ports and the
// handheld tool. The pieces of the contract:
//   hmi_bus.h       the panel serial bus: frame layer, instruction rings, the
//                   bound channel's 5 ms byte step, panel link status `hmi_status`
//   lcd_comm.h      the panel link: init and main-loop step, the text queue, the
//                   key queue, the single-line image and glyph files
//   hmi_mmi.h       the menu engine: the screen `g_tScreen`, forms, the menu task,
//                   the panel's key type
//   hmi_page.h      the menu pages: measurement order, the key-record pop-up switch
//                   `g_bVipSoe_show`, the main image
//   hmi_set.h       the settings pages: the edit copy and its layout, the factory
//                   reset, the setting-area switch the masters request
//   hmi_fmt.h       the field formatter's queueing print
//   hmi_menu_cfg.h  the menu configuration file: the parameter ids of the
//                   settings (`tParaID`) and which setting rows the panel shows
//   hmi_secret.h    the installation's secret file: layout, load, checks, writer
//   led.h           the LED logic: rules, pulses, the LED words, the LED file
//   maintain.h      the maintenance protocol: transports, the command interpreter,
//                   file requests, the maintenance password file
//   net_maintain.h  the maintenance port 6008 and the debug monitor port 6000,
//                   the system trace switch `g_print_sys`
//   net_inet.h      the inet services (telnet, ftp) and their boot switch
//   down_prog.h     the panel program download
//   pda.h           the handheld tool's link and its close/open requests
//
// Who calls what, from which thread:
// - Start-up (app/main's init table): the pieces' init functions (MainTain_Init,
//   net_debug_s_init, net_maintain_init / net_debug_init when "mt_port_on" is
//   "1", mmd_menu_cfg_init, led_init, PDA_Comm_Init, filelist_createfile,
//   lcdcomm_init); the settings rebuild hook calls mmi_get_lcd_type.
// - Main loop: the 100 ms loop runs led_polling_app, Maintain_Applay and
//   net_debug_app; telecontrol's panel-bus channel row runs Uart_Comm_Recv,
//   HMI_Comm_App, PDA_app and Uart_Comm_Send in its main-loop step and binds the
//   bus (g_h_boj.fd, user_conf_init) when the channels are set up. The IEC 101
//   engine hands maintenance requests to maintain_file_request / Maintain_Manage
//   after setting g_mt_transport and g_mt_rs232; the IEC 101/104 parameter
//   services call mmd_changesection and read tParaID; the IEC 104 engine opens
//   port 6008 (net_maintain_init) on the maintenance trigger; the parameter
//   rebuild re-opens the ports (net_*_set_sock_initflag). Every call of the
//   panel's menu, page and settings functions stays on the main loop.
// - Serial channel thread (uart_isr_%d) of the panel-bus channel: the 5 ms byte
//   step protocol_proc_task for the port hmi_bus_bound_port names; it meets the
//   main loop only in the frame layer's slot rings (atomic indices, one writer
//   each).
// - di_do_adc (protection, 5 ms task): led_set_sw; the protection cycle reads and
//   clears the single-byte close/open flags of g_tPDA; the board LED outputs
//   read g_led_stu (the board's led_stu.h; every entry is an atomic byte, relaxed).
// - Telecontrol engines and network threads: g_bCommLed.store(1) asks for one
//   flash of the communication LED (atomic, relaxed).
// - mainloop_soft_isr_thread, once quorlet's exit flag is set: hzk_exit,
//   led_exit, net_debug_exit, net_debug_s_exit; quorlet_exit (process thread)
//   closes the ports with net_maintain_exit and net_debug_exit.
//
// Globals others read:
// - hmi_status: written by the main loop's panel link, read by the channel
//   supervision (atomic).
// - g_maintain_client, g_debug_client, g_ip_net_maintain, g_ip_net_debug:
//   written by the port threads, read as atomics.
// - g_print_sys: set by the debug monitor's commands (main loop), cleared when the
//   debug client leaves (debug port thread); read as an atomic.
// - tParaID / ParaIDNum, bSwSetMenuShow .. bCstSetMenuShow, g_bVipSoe_show:
//   written when the menu configuration is loaded (start-up, debug monitor),
//   read afterwards without locks by the frame's settings and event code, the
//   telecontrol parameter services and app_public/sys_api.
// - bMaintain_test is the frame's main-loop state (main_state.h): the maintenance
//   test commands set it (main loop); the board LED outputs read it in the 5 ms
//   task without a lock.
#pragma once

#include "down_prog.h"
#include "hmi_bus.h"
#include "hmi_fmt.h"
#include "hmi_menu_cfg.h"
#include "hmi_mmi.h"
#include "hmi_page.h"
#include "hmi_secret.h"
#include "hmi_set.h"
#include "lcd_comm.h"
#include "led.h"
#include "maintain.h"
#include "net_inet.h"
#include "net_maintain.h"
#include "pda.h"
