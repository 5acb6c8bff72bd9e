// set_csv.h — the two setting sheets for the tools, written into /tmp after
// every build of the running settings or parameters: "/tmp/setdata_file.csv"
// (all four tables with ranges, units, defaults and kinds) and
// "/tmp/typeDefine.csv" (the texts of every selection list). Both are GBK with
// CR LF line ends, each replaced whole (rt_file_write_new: fresh name, fsync,
// rename); a sheet that cannot be written is told once per start.
//
// Runs in the main loop (it syncs: never on the sampling or protection thread);
// it keeps no state.
#pragma once
#include <cstdint>
#include <string>

#include "set_table.h"

// Group types of makeCstValueTableFile.
constexpr int SETCSV_LINE = 0;
constexpr int SETCSV_PUB = 1;
constexpr int SETCSV_PARA = 2;
constexpr int SETCSV_CST = 3;

constexpr int SETCSV_LINE_MAX = 293;    // longest line (sum of its columns, bytes)
constexpr int SETCSV_RANGE_MAX = 256;   // longest list range text (bytes)
constexpr int SET_VALUE_TEXT_SIZE = 64; // buffer of get_set_value

// A row is exported when the panel's menu shows it (bSwSetMenuShow,
// bPubSetMenuShow, bParaSetMenuShow, bCstSetMenuShow).
void creatModifyFile();
void creatListString();
void create_set_data_txt();
void updateModifyFile();

// Appends one table section to `out` (header line, then the exported rows).
void makeCstValueTableFile(std::string& out, const TSETTABLE* table, int rows, int group_type);
// The value as text by the row's kind; buf holds SET_VALUE_TEXT_SIZE bytes.
void get_set_value(char* buf, const TSETTABLE* row, float value);
