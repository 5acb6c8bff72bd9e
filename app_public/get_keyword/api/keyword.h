// keyword.h — configuration keywords: a keyword written in front of a channel name
// in the equipment configuration gives the channel a special function. The table
// and the shown name without the keyword (shield_str) sit with the equipment
// configuration (equ_keyword.h); the scan applies the keyword functions and
// writes an explanation for the user ("/tmp/keyword.csv"); get_config exports the
// names of the resources and of the loaded point table as GBK CSV files under
// /tmp for the configuration tool. Main thread only.
#pragma once
#include <cstdint>

#include "equ_keyword.h"

int three_remote_run();
int create_keyword_statement();

constexpr const char* EQU_DI_CSV = "/tmp/equ_di.csv";        // station and switch input names
constexpr const char* EQU_DO_CSV = "/tmp/equ_do.csv";        // station and switch output names
constexpr const char* EQU_LED_CSV = "/tmp/equ_led.csv";      // station and switch LED names
constexpr const char* EQU_SOE_CSV = "/tmp/equ_soe.csv";      // station and switch event names
constexpr const char* EQU_TABLE_CSV = "/tmp/equ_table.csv";  // display names of the point table's rows
// Writes the five exports (each replaced whole): 0; -1 when any of them could not
// be written (the others are still written).
int get_config();
