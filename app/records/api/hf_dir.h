// hf_dir.h — directory and file access of the file services: listings of a
// directory as heap arrays of entries (name, size, local change time, and for the
// history directories and the recordings a file number), the length and sections
// of a numbered file, whole-file loads; and the history and line-loss directories
// made at start.
//
// Listings read the directory with system calls (no listing program, no shell):
// entries sorted bytewise by name, names beginning with "." left out, as `ls`
// lists them. A name longer than 63 bytes does not fit an entry and is not listed.
// The temporary a whole-file write, a copy or a move keeps beside its file is no
// entry of its directory: the hidden forms (dot-names, never listed), and the
// visible forms earlier builds left beside a file the terminal writes in that
// directory (rt_file_is_temp with hf_written_name). No listing names or numbers
// one, no count made from a listing counts it, and no read for a peer serves it
// (nor any dot-name): it is refused as a missing file is. The start removes
// those a cut left. A user's file of a like name ("notes.new.backup" beside the
// recordings) is a file of its directory as any other, listed and served.
// Arrays and loaded buffers are heap memory that the caller frees (std::free).
//
// What a peer may reach: every file read for a peer (a master's file service,
// the private file transfer of the maintenance tool and of the IEC 101 line, the
// handheld tool) goes through one step, hf_load_served, and the listings made for
// a peer name only what it would serve (hf_file_served; a master's directory,
// hf_get_dir_file_n). It decides on the resolved path (directory links and ".."
// followed): the file must stand directly in one of the directories its caller
// names, where "/app/COMTRADE/" brings "/app/data/data/" with it. The name asked
// for is the file's own: a link at the name is never followed (it would let any
// file of a directory answer for another's name), except a field-mode
// recording's, a name of "/app/COMTRADE/" linked to the file of the same name in
// "/app/data/data/". The file is opened at its resolved path without following a
// link (O_NOFOLLOW) and judged by the opened descriptor: the file found at the
// name, a regular file with a single link, owned by the terminal's user; a hard
// link (a second name of a key or of the secrets) is never served. A caller may
// name files that are never served (`refused`): they are known by what they name
// (device and inode), so no name, link or directory link reaches them. A
// master's requests (hf_get_dir_file_n, hf_get_file_inf_n, the numbered files)
// may list only "/app/COMTRADE/" and the history directories (check_dir_enable)
// and load only from those (hf_file_enable); the recorder and the history
// producers list their own directories without them.
//
// Any thread; no state of its own besides the file system.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "rt_time.h"

constexpr int HF_NAME_LEN = 64;                 // entry name field, 63 characters and the NUL

constexpr const char* HF_DIR_SOE = "/app/HISTORY/SOE/";
constexpr const char* HF_DIR_CO = "/app/HISTORY/CO/";
constexpr const char* HF_DIR_EXV = "/app/HISTORY/EXV/";
constexpr const char* HF_DIR_COMTRADE = "/app/COMTRADE/";

// Entry of a numbered or filtered listing.
struct dir_file_struct {
    int file_name;                 // file number (not set in filtered listings)
    uint32_t file_size;            // bytes
    struct timespec file_time;     // local, 0 ns
    char name[HF_NAME_LEN];
};

// Numbered listing of a history directory or of "/app/COMTRADE/" (one entry per
// recording: its serial as number, the .cfg name, both sizes added, the time of
// its name). SOE, CO, FLOWREV and ULOG give the current file only. Unknown
// directory: null.
dir_file_struct* hf_get_dir_file(const char* dir, int* p_file_cnt);

// Listing for the private file service (a master's request: confined): the
// entries of `dir`, or of "/app/data/" when none is given, that a read would
// serve (hf_file_enable), with the size and time of the file served; with `cf`
// non-zero only those whose local time t satisfies *ts <= t <= *te. `id` is not
// used. Null when refused, empty, unreadable or out of memory ("%s: rt_malloc
// error \n").
dir_file_struct* hf_get_dir_file_n(uint32_t id, const char* dir, int cf, const rtc_time_t* ts,
                                   const rtc_time_t* te, int* p_file_cnt);

// Length of numbered file `file_name` of `dir` and its sections in *partnum:
// SOE, CO, FLOWREV, ULOG, EXV one section; FIXPT and FRZ the CR LF pairs less 2
// (at least 0); COMTRADE both files of the recording, 2 sections. 0 unknown.
uint32_t hf_get_file_inf(const char* dir, int file_name, int* partnum);

// Content of numbered file `file_name` (COMTRADE: part 1 the .cfg, 2 the .dat)
// and its length; null when not found.
uint8_t* hf_get_file_part(const char* dir, int file_name, int part, uint32_t* part_len);

// Whole file by path (a master's request: confined to hf_file_enable). *id = 0,
// *filelenth = size. Not terminated. Null on refusal or failure.
uint8_t* hf_get_file_inf_n(const char* file_name, uint32_t* id, uint32_t* filelenth);

int hf_init();     // history directories and "/app/HIS_DB_INFO": 0
int hf_exit();     // 0

// 1 when `file` is a name the terminal itself writes in the directory `dir` (a
// system path; the directories compared as resolved): a recording's name
// (hf_parse_wave_name) in "/app/COMTRADE/" and "/app/data/data/", a history
// file's name of the kind of a history directory, the name of a stored file of
// fixed name that earlier builds wrote with a visible temporary beside it
// ("/tmp/set_data.bin", "/app/data/file_led.bin", ...). 0 otherwise (a received
// file's name among them: "pcolcfg.ini" is a peer's). rt_file_written_fn of the
// start's removal and of every listing and read for a peer.
int hf_written_name(const char* dir, const char* file);

// Names of `dir` (sorted bytewise, dot-names and temporaries left out), without
// examining them.
// 0, or -1 when the directory cannot be read.
int hf_dir_names(const char* dir, std::vector<std::string>* names);

// The one step that reads a file for a peer (see above): `path` (a system path)
// resolved into one of the `ndirs` directories `dirs` (system paths ending in
// "/"), opened and judged; refused when it is one of the `nrefused` files named
// by `refused` (system paths; what they name). The whole file in a heap buffer
// with a zero behind it (the caller frees it) and *len its size; null (*len 0)
// when refused, longer than `max` bytes (0: any length), out of memory or short
// ("%s: 文件不允许访问(%s)").
uint8_t* hf_load_served(const char* path, const char* const* dirs, int ndirs, uint32_t max, uint32_t* len,
                        const char* const* refused = nullptr, int nrefused = 0);
// 1 when hf_load_served would serve `path` from `dirs`, else 0 (nothing is read).
int hf_file_served(const char* path, const char* const* dirs, int ndirs, const char* const* refused = nullptr,
                   int nrefused = 0);
