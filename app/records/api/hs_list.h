// hs_list.h — the record-list store: fixed-size binary records in persistent rings,
// one data file per list under "/app/HIS_DB_INFO" and a 168-byte descriptor image
// "<fileName>_info" beside it that survives restarts.
//
// The history keeps four lists here (soeList, coList, flowrevList, logList); the
// history writers read them back, oldest first, to rebuild their files. Three
// write modes: the ring (0), the double-length file that keeps the newer half (1)
// and the ring in the current one of several data files (2).
//
// No lock: each list is used by one thread at a time by arrangement (soeList and
// coList by the main loop, flowrevList and logList by the one-second history tick
// on the 50 ms thread; the re-initialisation holds the tick off).
//
// Every operation opens and closes its files itself (no descriptor is kept
// between operations) and rewrites the image after every change, so a restart at
// any point leaves at most the last record's counters unwritten. A write that
// does not reach the file advances no counter; an image that does not describe
// the list it is loaded for starts the list empty.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr const char* HS_DB_DIR = "/app/HIS_DB_INFO";
constexpr int HS_LIST_IMAGE_LEN = 168;
constexpr int HS_LIST_ENTRY_LEN = 81;        // file-list entry of the multi-file mode
constexpr int HS_LIST_NAME_LEN = 64;

// The descriptor; its fields are, in order, exactly the stored image (little-endian).
struct fileInfo {
    char fileName[HS_LIST_NAME_LEN];   // data file name; empty: list not configured
    char dirName[HS_LIST_NAME_LEN];    // directory of the data file
    uint32_t listMax;                  // capacity in records
    uint32_t listSize;                 // record bytes; 0: not configured
    uint32_t fileTatal;                // data files: 1, or 2.. in the multi-file mode
    uint32_t fileTableSize;            // title bytes before record 0 of each data file
    int64_t fd;                        // handle slot: always 0 here (nothing is kept open)
    uint32_t listNum;                  // records held
    uint32_t listNewNum;               // records not yet taken by readNewListData
    uint32_t listWp;                   // slot of the next write
    uint8_t fileWRType;                // FileWRType_
    uint8_t fileWp;                    // multi-file mode: entry the next new data file takes
    uint8_t pad[2];
};
static_assert(sizeof(fileInfo) == HS_LIST_IMAGE_LEN, "list descriptor image is 168 bytes");
static_assert(offsetof(fileInfo, listMax) == 128 && offsetof(fileInfo, fd) == 144 &&
              offsetof(fileInfo, listNum) == 152 && offsetof(fileInfo, listWp) == 160 &&
              offsetof(fileInfo, fileWRType) == 164 && offsetof(fileInfo, fileWp) == 165,
              "list descriptor image layout");

// One data file of a multi-file list (81 bytes, after the image at 168 + 81 n).
struct DataListFileInfoType {
    char fileName[HS_LIST_NAME_LEN];
    char ReserveOpt[16];
    uint8_t SumValue;                  // 8-bit sum of the 80 bytes before it
};
static_assert(sizeof(DataListFileInfoType) == HS_LIST_ENTRY_LEN, "file-list entry is 81 bytes");

// Set-up: 1 set up; 0 not configured (empty name, zero size or zero capacity).
int initListData(fileInfo* info);
void writeListData(fileInfo* info, const void* record);
// Index 1 is the oldest record held: listSize, 0 (index 0 / above listNum / not
// configured), or a negative read result.
int readListData(fileInfo* info, uint32_t readNum, void* buf);
int readNewListData(fileInfo* info, void* buf);
int ReplaceListData(fileInfo* info, uint32_t readNum, const void* record);
int readRangeListData(fileInfo* info, uint32_t start, uint32_t num, void* buf);
uint16_t getListMax(const fileInfo* info);
int GetCurMultipleFileNumPos(const fileInfo* info, uint32_t* num);

// Describes a history list (one data file, ring mode, zero counters) before set-up.
void hs_list_describe(fileInfo* info, const char* name, uint32_t max, uint32_t size);
