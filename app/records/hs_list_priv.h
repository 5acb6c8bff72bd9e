// hs_list_priv.h — what the folder's own files share of hs_list, beside its contract
// api/hs_list.h: the declarations no other folder uses.
#pragma once
#include "api/hs_list.h"

constexpr uint32_t HS_LIST_REPLACE_REC_MAX = 128;   // record bytes the double-length move copies
// Permission bits of a fresh image: what the creating open's 0777 gave under the
// usual umask 022.
constexpr int HS_LIST_FILE_MODE = 0755;

enum FileWRType_ : uint8_t {
    FIRST_INT_FIRST_OUT_TYPE = 0,
    ALL_LIST_NUM_REPLACE_TYPE = 1,
    MULTIPLE_FILE_WR_TYPE = 2,
    FILE_WR_ERROR_TYPE = 3,
};

// The four lists of the history.
extern fileInfo soeList, coList, flowrevList, logList;

// Each returns 1 when the record reached the file (counters advanced), else 0.
int writeFifoListData(fileInfo* info, const void* record);
int writeAllNumReplaceListData(fileInfo* info, const void* record);
int writeMultipleFileListData(fileInfo* info, const void* record);

int DelListFile(fileInfo* info);
int GetMultipleFileNameInfo(fileInfo* info, uint32_t num, DataListFileInfoType* entry);
int UpdateMultipleFileNameInfo(fileInfo* info, uint32_t num, DataListFileInfoType* entry);
int CreateNewMultipleFileDataList(fileInfo* info, const char* name);
int DelMultipleListFile(fileInfo* info, const char* name);
int GetDataListFileTitleInfo(fileInfo* info, uint32_t num, void* buf);
int UpdateDataListFileTitleInfo(fileInfo* info, uint32_t num, const void* buf);
int DelAllListDataFile(fileInfo* info);
void updataFileTableData(fileInfo* info);
void delListInfo(fileInfo* info);
