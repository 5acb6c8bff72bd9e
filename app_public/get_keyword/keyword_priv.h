// keyword_priv.h — what the folder's own files share of keyword, beside its contract
// api/keyword.h.
#pragma once
#include "api/keyword.h"

// The scan: applies each keyword's function to the configured rows that carry it,
// then writes the explanation "/tmp/keyword.csv" (create_keyword_statement): 0, or
// -1 when it could not be written.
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
