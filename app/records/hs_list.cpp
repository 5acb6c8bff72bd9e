// hs_list.cpp — the record-list store (see header).
#include "hs_list_priv.h"

#include "rt_file.h"
#include "rt_format.h"
#include "rt_printf.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Keeps fixed-size records in ring files and a small image of each ring's descriptor (geometry,
// write position, counters) beside them. A descriptor is filled by hs_list_describe, then
// initListData either adopts the stored image or starts the list empty; the reads and writes that
// follow work from the descriptor in memory. A write puts the record into the data file first,
// then moves the counters, then rewrites the image. In the multi-file mode the image is followed
// by a table of data-file names, and the ring lives in the file most recently created. No lock is
// taken here, so callers must not work on one descriptor at the same time.
fileInfo soeList, coList, flowrevList, logList;

namespace {

// These come on top of the first attempt, so a data file is tried up to six times.
constexpr int OPEN_RETRIES = 5;

// The slot arithmetic multiplies by listSize and wraps at listMax, so a descriptor with either at
// zero is turned away before it is reached.
bool configured(const fileInfo* f)
{
    return f != nullptr && f->fileName[0] != 0 && f->listSize != 0 && f->listMax != 0;
}

// The image always sits in HS_DB_DIR, even when dirName puts the data file elsewhere.
void image_path(const fileInfo* f, char* out, size_t size)
{
    rt::snprintf(out, size, "%s/%.64s_info", HS_DB_DIR, f->fileName);
}

// The data file in use: the list's own name, or in the multi-file mode the name
// of the current file-list entry.
void data_path(fileInfo* f, char* out, size_t size)
{
    // Stays in force when the multi-file table gives no usable entry, so the caller still gets a
    // path.
    const char* name = f->fileName;
    DataListFileInfoType e{};
    if (f->fileWRType == MULTIPLE_FILE_WR_TYPE) {
        uint32_t cur = 0;
        GetCurMultipleFileNumPos(f, &cur);
        // A result of 1 does not promise a name: a damaged or absent entry also comes back as 1,
        // but zeroed, which is why the first character is tested as well.
        const bool got = GetMultipleFileNameInfo(f, cur, &e) == 1;
        // A stored name may fill its field to the last byte; the string calls below need a
        // terminator.
        e.fileName[HS_LIST_NAME_LEN - 1] = 0;
        // An entry names a file beside the image, never a path of its own.
        if (got && e.fileName[0] != 0 && std::strchr(e.fileName, '/') == nullptr &&
            std::strcmp(e.fileName, "..") != 0 && std::strcmp(e.fileName, ".") != 0) {
            name = e.fileName;
        } else {
            rt_printf("未定义多数据文件\r\n");
        }
    }
    rt::snprintf(out, size, "%.64s/%.64s", f->dirName, name);
}

int open_data(fileInfo* f)
{
    char path[160];
    // Two parts of at most 64 characters, the slash and the terminator make 130 bytes, which fits
    // the 160.
    data_path(f, path, sizeof path);
    // Creates a missing file but does not truncate an existing one, so the records already in the
    // ring survive every open.
    int fd = rt_file_open(path, O_RDWR | O_CREAT, 0777);
    for (int i = 0; fd < 0 && i < OPEN_RETRIES; ++i) {
        fd = rt_file_open(path, O_RDWR | O_CREAT, 0777);
        rt_printf("new list file %s \n", path);
        if (fd < 0 && i == OPEN_RETRIES - 1) rt_printf("openListFile:error /%s \n", path);
    }
    return fd;
}

void close_fd(int fd)
{
    // Accepts the -1 of a failed open, which lets callers close without testing first.
    if (fd >= 0) rt_file_close(fd, 0);
}

// Rewrites the 168-byte image in place (never created here: a missing image is
// left missing; the in-memory descriptor stays right).
void write_image(fileInfo* f)
{
    if (f->listMax == 0 || f->listSize == 0) rt_printf("list info %s: capacity or record size is zero\r\n", f->fileName);
    char path[160];
    image_path(f, path, sizeof path);
    // Opened without O_CREAT and without O_TRUNC: the name table that may follow the descriptor in
    // the same file has to survive this rewrite.
    const int fd = rt_file_open(path, O_RDWR, 0);
    if (fd < 0) return;
    // The descriptor number means nothing after a restart, so it is not carried into the stored
    // image.
    f->fd = 0;
    long pos = 0;
    rt_file_write(fd, f, sizeof *f, &pos);
    close_fd(fd);
}

// Slots start behind a title area of fileTableSize bytes. With a title of 64 bytes and records of
// 20, slot 3 begins at 64 + 3 * 20 = 124.
long slot_pos(const fileInfo* f, uint32_t slot)
{
    return static_cast<long>(f->fileTableSize) + static_cast<long>(slot) * static_cast<long>(f->listSize);
}

// Turns a 1-based record number, oldest first, into a slot. In a full ring of 100 with listWp 30,
// number 1 gives slot 30 and number 100 gives 129 % 100 = 29, the newest. In a part-filled ring
// with listNum and listWp both 5, number 1 gives 5 % 5 = 0. Callers must have refused number 0 and
// an empty list, since listNum is the divisor.
uint32_t index_slot(const fileInfo* f, uint32_t readNum)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(readNum) - 1 + f->listWp) % f->listNum);
}

// An image is trusted only when it describes the list asked for and its counters
// are possible; anything else would send reads past the ring or mix records of
// another layout.
bool image_sound(const fileInfo& img, const fileInfo& want)
{
    if (std::strncmp(img.fileName, want.fileName, HS_LIST_NAME_LEN) != 0) return false;
    // The stored directory must be the list's own: an image cannot send the
    // list's reads and writes into another directory.
    if (std::strncmp(img.dirName, want.dirName, HS_LIST_NAME_LEN) != 0) return false;
    // The record size has to match, but the capacity only has to be non-zero: a stored listMax
    // that differs from the caller's is accepted and takes over.
    if (img.listSize != want.listSize || img.listMax == 0) return false;
    // The double-length mode lets its file grow to twice listMax before it folds, so with listMax
    // 100 its counters may go up to 200.
    const uint32_t cap = img.fileWRType == ALL_LIST_NUM_REPLACE_TYPE ? 2 * img.listMax : img.listMax;
    // The writers bring listWp back before they return, so a stored position equal to the capacity
    // cannot come from them.
    if (img.listNum > cap || img.listNewNum > img.listNum || img.listWp >= cap) return false;
    if (img.fileWRType > FILE_WR_ERROR_TYPE) return false;
    // Keeps fileWp inside the name table, which the current-file lookup relies on.
    if (img.fileWRType == MULTIPLE_FILE_WR_TYPE && (img.fileTatal < 2 || img.fileWp >= img.fileTatal)) return false;
    return true;
}

// Adds the bytes of the entry except the last, modulo 256: bytes 200 and 100 alone give 300 - 256
// = 44. A zeroed entry sums to 0 and so agrees with its own zero SumValue, which makes a cleared
// entry valid but nameless.
uint8_t entry_sum(const DataListFileInfoType& e)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&e);
    uint8_t s = 0;
    for (int i = 0; i < HS_LIST_ENTRY_LEN - 1; ++i) s = static_cast<uint8_t>(s + p[i]);
    return s;
}

// Tests by opening for reading, so a file that exists but cannot be opened counts as absent.
bool file_exists(const char* fixed)
{
    const int fd = rt_file_open(fixed, O_RDONLY, 0);
    if (fd < 0) return false;
    close_fd(fd);
    return true;
}

}  // namespace

// Sets up a plain FIFO list of one file. Another write type or directory has to be put into the
// descriptor after this call, because everything is cleared first, and before initListData, which
// compares the directory with the image.
void hs_list_describe(fileInfo* info, const char* name, uint32_t max, uint32_t size)
{
    std::memset(info, 0, sizeof *info);
    rt::snprintf(info->fileName, sizeof info->fileName, "%s", name);
    info->listMax = max;
    info->listSize = size;
    info->fileTatal = 1;
    info->fileWRType = FIRST_INT_FIRST_OUT_TYPE;
}

int initListData(fileInfo* info)
{
    if (!configured(info)) return 0;
    // Has to be filled in before the image is read, because image_sound compares the stored
    // directory with this one.
    if (info->dirName[0] == 0) rt::snprintf(info->dirName, sizeof info->dirName, "%s", HS_DB_DIR);
    // Drops a title size set by the caller; here only an adopted image can bring a non-zero one
    // back.
    info->fileTableSize = 0;
    rt_file_mkdir(info->dirName);
    rt_file_mkdir(HS_DB_DIR);
    char path[160];
    image_path(info, path, sizeof path);
    int fd = rt_file_open(path, O_RDWR, 0);
    if (fd >= 0) {
        fileInfo img{};
        long pos = 0;
        const int n = rt_file_read(fd, &img, sizeof img, &pos);
        close_fd(fd);
        // Both names come from the file and are terminated before they are compared and later used
        // as paths.
        img.fileName[HS_LIST_NAME_LEN - 1] = 0;
        img.dirName[HS_LIST_NAME_LEN - 1] = 0;
        if (n == static_cast<int>(sizeof img) && image_sound(img, *info)) {
            *info = img;     // the stored geometry and counters win over the caller's
            info->fd = 0;
            return 1;
        }
        rt_printf("initListData %s: image unusable, list starts empty\r\n", path);
    }
    // Only the counters restart. The data file is not touched; its old records become unreachable
    // and are overwritten as the ring fills.
    info->listNum = info->listNewNum = info->listWp = 0;
    rt_printf("initListData %s\r\n", path);
    info->fd = 0;
    // A fresh image replaces what stood there whole (written under a fresh name,
    // synced, renamed over it): a cut leaves the old image or the new one, and a
    // link at the name is never written through. Without it the list still runs
    // from the descriptor in memory.
    if (rt_file_write_new(path, info, sizeof *info, HS_LIST_FILE_MODE) != 0) rt_file_write_failed(path, errno);
    return 1;
}

void writeListData(fileInfo* info, const void* record)
{
    if (!configured(info) || record == nullptr) return;
    // A write type outside these three drops the record without a message.
    switch (info->fileWRType) {
    case FIRST_INT_FIRST_OUT_TYPE: writeFifoListData(info, record); break;
    case ALL_LIST_NUM_REPLACE_TYPE: writeAllNumReplaceListData(info, record); break;
    case MULTIPLE_FILE_WR_TYPE: writeMultipleFileListData(info, record); break;
    default: break;
    }
}

// Appends at listWp and advances the ring only after the whole record went out. If power goes
// between the data write and the image write, the old counters still point at the same slot and
// the next record takes it.
int writeFifoListData(fileInfo* info, const void* record)
{
    if (!configured(info) || record == nullptr) return 0;
    const int fd = open_data(info);
    long pos = slot_pos(info, info->listWp);
    const int n = fd >= 0 ? rt_file_write(fd, record, info->listSize, &pos) : -1;
    close_fd(fd);
    info->fd = 0;
    if (n != static_cast<int>(info->listSize)) {
        rt_printf("%s: record not written (%d), list unchanged\r\n", info->fileName, n);
        return 0;
    }
    // Both counts stop at the capacity. Once the ring is full a new record replaces the oldest,
    // and an unread one replaced this way is no longer counted.
    if (info->listNum < info->listMax) ++info->listNum;
    if (info->listNewNum < info->listMax) ++info->listNewNum;
    // With listMax 100, a write into slot 99 moves listWp to 100 and back to 0.
    if (++info->listWp >= info->listMax) info->listWp = 0;
    write_image(info);
    return 1;
}

// Lets the file grow to twice listMax and then folds it, so between folds the list holds listMax
// to 2 * listMax records in plain file order, without wrapping.
int writeAllNumReplaceListData(fileInfo* info, const void* record)
{
    if (!configured(info) || record == nullptr) return 0;
    const uint32_t cap = 2 * info->listMax;
    const int fd = open_data(info);
    long pos = slot_pos(info, info->listWp);
    const int n = fd >= 0 ? rt_file_write(fd, record, info->listSize, &pos) : -1;
    if (n != static_cast<int>(info->listSize)) {
        close_fd(fd);
        rt_printf("%s: record not written (%d), list unchanged\r\n", info->fileName, n);
        return 0;
    }
    if (info->listNum < cap) ++info->listNum;
    if (info->listNewNum < cap) ++info->listNewNum;
    ++info->listWp;
    // With listMax 100 the 200th record brings both listWp and listNum to 200; slots 100 to 199
    // are then copied to 0 to 99 and writing goes on at slot 100.
    if (info->listWp % cap == 0 && info->listNum >= cap) {
        // The newer half moves to the front; the file then holds listMax records.
        uint8_t rec[HS_LIST_REPLACE_REC_MAX];
        bool ok = info->listSize <= sizeof rec;
        // The target slots end where the source slots begin, so copying one record at a time
        // cannot overwrite one that is still to be moved.
        for (uint32_t k = 0; ok && k < info->listMax; ++k) {
            long rp = slot_pos(info, info->listMax + k);
            long wp = slot_pos(info, k);
            ok = rt_file_read(fd, rec, info->listSize, &rp) == static_cast<int>(info->listSize) &&
                 rt_file_write(fd, rec, info->listSize, &wp) == static_cast<int>(info->listSize);
        }
        if (!ok) rt_printf("all file data replace error!\r\n");
        info->listNum = info->listNewNum = info->listWp = info->listMax;
    }
    close_fd(fd);
    write_image(info);
    return 1;
}

// Reads the name table first, so the record is refused when the image cannot be read, and then
// writes through the FIFO path, where open_data picks the current file.
int writeMultipleFileListData(fileInfo* info, const void* record)
{
    if (!configured(info) || info->fileWRType != MULTIPLE_FILE_WR_TYPE) return 0;
    DataListFileInfoType e{};
    if (GetMultipleFileNameInfo(info, info->fileWp, &e) != 1) return 0;
    return writeFifoListData(info, record);
}

// Returns listSize on success, 0 when there is no such record, -1 when the file cannot be opened
// and a negative code for a failed or short read. The unread count stays as it is.
int readListData(fileInfo* info, uint32_t readNum, void* buf)
{
    if (!configured(info) || buf == nullptr || readNum == 0 || readNum > info->listNum) return 0;
    const int fd = open_data(info);
    if (fd < 0) return -1;
    long pos = slot_pos(info, index_slot(info, readNum));
    const int n = rt_file_read(fd, buf, info->listSize, &pos);
    close_fd(fd);
    if (n < 0) return n;
    return n == static_cast<int>(info->listSize) ? n : -2;
}

int readNewListData(fileInfo* info, void* buf)
{
    if (!configured(info) || buf == nullptr || info->listNewNum == 0) return 0;
    const uint32_t nn = info->listNewNum;
    // Steps back from the write position by the unread count to the oldest unread record. With
    // listMax 100, listWp 3 and 5 unread the slot is 3 + 100 - 5 = 98.
    const uint16_t slot = static_cast<uint16_t>(info->listWp >= nn ? info->listWp - nn : info->listWp + info->listMax - nn);
    const int fd = open_data(info);
    if (fd < 0) return -1;
    long pos = slot_pos(info, slot);
    const int n = rt_file_read(fd, buf, info->listSize, &pos);
    close_fd(fd);
    rt_printf("%s readOffset=%d new=%d wp=%d size=%d\n", info->fileName, slot, int(nn), int(info->listWp),
              int(info->listSize));
    // Returns before the count is lowered, so a record that could not be read is offered again by
    // the next call.
    if (n != static_cast<int>(info->listSize)) return n < 0 ? n : -2;
    --info->listNewNum;
    // Storing the lowered count keeps a record already read from being offered as new after a
    // restart.
    write_image(info);
    return n;
}

// Overwrites a stored record in its slot; its number, the order and the unread count do not
// change.
int ReplaceListData(fileInfo* info, uint32_t readNum, const void* record)
{
    if (!configured(info) || record == nullptr || readNum == 0 || readNum > info->listNum) return 0;
    const int fd = open_data(info);
    long pos = slot_pos(info, index_slot(info, readNum));
    const int n = fd >= 0 ? rt_file_write(fd, record, info->listSize, &pos) : -1;
    close_fd(fd);
    write_image(info);
    return n == static_cast<int>(info->listSize) ? 1 : 0;
}

// Reads no records and leaves the buffer alone; its effect is to mark everything as read and store
// that.
int readRangeListData(fileInfo* info, uint32_t, uint32_t, void*)
{
    if (!configured(info)) return 0;
    info->listNewNum = 0;
    write_image(info);
    return 0;
}

uint16_t getListMax(const fileInfo* info)
{
    return info ? static_cast<uint16_t>(info->listMax) : 0;
}

// Removes only the data file under the list's own name. The image and the counters in memory stay.
// Returns -1 when there is nothing to delete and -2 when the deletion fails.
int DelListFile(fileInfo* info)
{
    if (!configured(info)) return -1;
    char path[160];
    rt::snprintf(path, sizeof path, "%.64s/%.64s", info->dirName, info->fileName);
    if (!file_exists(path)) return -1;
    return rt_file_del(path) == 0 ? 0 : -2;
}

// Entry num lies behind the descriptor image, at HS_LIST_IMAGE_LEN + num * HS_LIST_ENTRY_LEN.
// Returns 1 once the read itself worked, so the caller must still look at the name.
int GetMultipleFileNameInfo(fileInfo* info, uint32_t num, DataListFileInfoType* entry)
{
    if (!configured(info) || entry == nullptr || info->fileWRType != MULTIPLE_FILE_WR_TYPE || num >= info->fileTatal)
        return -1;
    char path[160];
    image_path(info, path, sizeof path);
    const int fd = rt_file_open(path, O_RDONLY, 0);
    if (fd < 0) return -1;
    long pos = HS_LIST_IMAGE_LEN + static_cast<long>(num) * HS_LIST_ENTRY_LEN;
    const int n = rt_file_read(fd, entry, sizeof *entry, &pos);
    close_fd(fd);
    if (n < 0) return n;
    // initListData writes a fresh image without a table, so a read past its end comes back short.
    // That case and a wrong checksum both become an empty entry instead of an error.
    if (n != static_cast<int>(sizeof *entry) || entry_sum(*entry) != entry->SumValue) std::memset(entry, 0, sizeof *entry);
    return 1;
}

int UpdateMultipleFileNameInfo(fileInfo* info, uint32_t num, DataListFileInfoType* entry)
{
    if (!configured(info) || entry == nullptr || info->fileWRType != MULTIPLE_FILE_WR_TYPE || num >= info->fileTatal)
        return -1;
    char path[160];
    image_path(info, path, sizeof path);
    const int fd = rt_file_open(path, O_RDWR, 0);
    if (fd < 0) return -1;
    // The checksum is written into the caller's entry too, not just into the file.
    entry->SumValue = entry_sum(*entry);
    long pos = HS_LIST_IMAGE_LEN + static_cast<long>(num) * HS_LIST_ENTRY_LEN;
    const int n = rt_file_write(fd, entry, sizeof *entry, &pos);
    close_fd(fd);
    if (n != static_cast<int>(sizeof *entry)) return n < 0 ? n : -2;
    write_image(info);
    return 1;
}

// fileWp is the position the next new file will take, so the current file is the one before it:
// with 4 entries, fileWp 2 gives 1 and fileWp 0 gives 3.
int GetCurMultipleFileNumPos(const fileInfo* info, uint32_t* num)
{
    if (info == nullptr || num == nullptr || info->fileWRType != MULTIPLE_FILE_WR_TYPE) return -1;
    *num = info->fileWp == 0 ? info->fileTatal - 1 : info->fileWp - 1u;
    return 1;
}

// Starts a new data file in the entry at fileWp. The entries are used in rotation, so once they
// are all filled this one holds the oldest file, which is deleted to make room.
int CreateNewMultipleFileDataList(fileInfo* info, const char* name)
{
    if (!configured(info) || info->fileWRType != MULTIPLE_FILE_WR_TYPE || info->fileTatal < 2 || name == nullptr ||
        name[0] == 0 || std::strchr(name, '/') != nullptr)
        return -1;
    DataListFileInfoType e{};
    if (GetMultipleFileNameInfo(info, info->fileWp, &e) != 1) {
        rt_printf("get multiple file name error!!\r\n");
        return -1;
    }
    if (e.fileName[0] != 0) {
        char old[160];
        e.fileName[HS_LIST_NAME_LEN - 1] = 0;
        rt::snprintf(old, sizeof old, "%.64s/%.64s", info->dirName, e.fileName);
        if (file_exists(old)) rt_file_del(old);
    }
    std::memset(&e, 0, sizeof e);
    rt::snprintf(e.fileName, sizeof e.fileName, "%s", name);
    // Nothing in the descriptor has moved yet, so a failure here leaves the list writing to its
    // present file.
    if (UpdateMultipleFileNameInfo(info, info->fileWp, &e) != 1) {
        rt_printf("update multiple file name error!!\r\n");
        return -1;
    }
    info->listNum = info->listNewNum = info->listWp = 0;
    // Must come before open_data, which takes the entry just behind fileWp; only after this step
    // is that the new name.
    if (++info->fileWp >= info->fileTatal) info->fileWp = 0;
    close_fd(open_data(info));
    // The table update above stored the image with the old fileWp; this stores the rotation and
    // the zeroed counters.
    write_image(info);
    rt_printf("cearte multiple file:%s!!\r\n", name);
    return 1;
}

// Finds the name in the table, deletes the file and blanks its entry. The current file is refused,
// because the ring in memory still describes it.
int DelMultipleListFile(fileInfo* info, const char* name)
{
    if (!configured(info) || info->fileWRType != MULTIPLE_FILE_WR_TYPE || name == nullptr) return -1;
    uint32_t cur = 0;
    GetCurMultipleFileNumPos(info, &cur);
    for (uint32_t k = 0; k < info->fileTatal; ++k) {
        DataListFileInfoType e{};
        if (GetMultipleFileNameInfo(info, k, &e) != 1) {
            rt_printf("get multiple file name error!!\r\n");
            return -1;
        }
        e.fileName[HS_LIST_NAME_LEN - 1] = 0;
        if (e.fileName[0] == 0 || std::strcmp(e.fileName, name) != 0) continue;
        if (k == cur) {
            rt_printf("del file unlaw!!\r\n");
            return -1;
        }
        char path[160];
        rt::snprintf(path, sizeof path, "%.64s/%.64s", info->dirName, e.fileName);
        if (!file_exists(path)) return -1;
        if (rt_file_del(path) != 0) return -2;
        // A zeroed entry stays in its place, so the positions of the other files and fileWp remain
        // valid.
        std::memset(&e, 0, sizeof e);
        if (UpdateMultipleFileNameInfo(info, k, &e) != 1) {
            rt_printf("update multiple file name error!!\r\n");
            return -1;
        }
        rt_printf("del flie:%s ok!!\r\n", path);
        return 1;
    }
    rt_printf("del file no vaild!!\r\n");
    return -1;
}

namespace {
// Shared by the two title calls: a non-null rbuf means read, otherwise wbuf is written. The title
// is the fileTableSize bytes ahead of slot 0, and num matters only in the multi-file mode.
int title_io(fileInfo* info, uint32_t num, void* rbuf, const void* wbuf)
{
    if (!configured(info) || info->fileTableSize == 0) return -1;
    char path[160];
    if (info->fileWRType == MULTIPLE_FILE_WR_TYPE) {
        DataListFileInfoType e{};
        if (GetMultipleFileNameInfo(info, num, &e) != 1 || e.fileName[0] == 0) return -1;
        e.fileName[HS_LIST_NAME_LEN - 1] = 0;
        rt::snprintf(path, sizeof path, "%.64s/%.64s", info->dirName, e.fileName);
    } else {
        rt::snprintf(path, sizeof path, "%.64s/%.64s", info->dirName, info->fileName);
    }
    // The open creates the file, so reading the title of a missing one leaves an empty file behind
    // and returns -2.
    const int fd = rt_file_open(path, O_RDWR | O_CREAT, 0777);
    if (fd < 0) return -1;
    long pos = 0;
    const int n = rbuf ? rt_file_read(fd, rbuf, info->fileTableSize, &pos) : rt_file_write(fd, wbuf, info->fileTableSize, &pos);
    close_fd(fd);
    if (n != static_cast<int>(info->fileTableSize)) return n < 0 ? n : -2;
    return 1;
}
}  // namespace

int GetDataListFileTitleInfo(fileInfo* info, uint32_t num, void* buf)
{
    return buf ? title_io(info, num, buf, nullptr) : -1;
}

int UpdateDataListFileTitleInfo(fileInfo* info, uint32_t num, const void* buf)
{
    return buf ? title_io(info, num, nullptr, buf) : -1;
}

int DelAllListDataFile(fileInfo* info)
{
    if (info == nullptr || info->listSize == 0) return -1;
    if (info->fileName[0] == 0) return -2;
    if (info->fileWRType == MULTIPLE_FILE_WR_TYPE) {
        // The named files must go before the image below, since the image file holds the table
        // that names them.
        for (uint32_t k = 0; k < info->fileTatal; ++k) {
            DataListFileInfoType e{};
            if (GetMultipleFileNameInfo(info, k, &e) != 1) {
                rt_printf("get multiple file name error!!\r\n");
                continue;
            }
            e.fileName[HS_LIST_NAME_LEN - 1] = 0;
            if (e.fileName[0] == 0 || std::strchr(e.fileName, '/') != nullptr) continue;
            char path[160];
            rt::snprintf(path, sizeof path, "%.64s/%.64s", info->dirName, e.fileName);
            if (file_exists(path)) rt_file_del(path);
        }
    }
    char path[160];
    rt::snprintf(path, sizeof path, "%.64s/%.64s", info->dirName, info->fileName);
    if (file_exists(path) && rt_file_del(path) != 0) rt_printf("del base list data error!!\r\n");
    image_path(info, path, sizeof path);
    if (file_exists(path) && rt_file_del(path) != 0) rt_printf("del base list data error!!\r\n");
    // Leaves the descriptor unconfigured, so the list has to be described and initialised again
    // before it takes records.
    std::memset(info, 0, sizeof *info);
    return 0;
}

// Does nothing; the descriptor and its files stay as they are.
void updataFileTableData(fileInfo*) {}
void delListInfo(fileInfo*) {}
