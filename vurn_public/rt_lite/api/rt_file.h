// rt_file.h — the file wrappers every module uses, and the file helpers
// (copy, move, delete, directories, links, running a helper program).
//
// Path arguments are the system's fixed paths ("/tmp/env.dat", "/app/data/..."):
// each is mapped through plat_path, so off the board they land under
// PLENWICK_ROOT; relative paths are used as given.
//
// Copy, move, delete, mkdir and link are done with system calls, never with a
// shell line, so a name with blanks, quotes or semicolons is always exactly
// one file. Their results keep the form the shell utilities had: 0 success,
// otherwise the encoded wait status of a utility that exited with 1 (256), so
// callers that test for non-zero keep working.
//
// Deferred sync: every rt_file_write re-arms a countdown (start_sync), and the
// start-up module's sync thread polls rt_sync_tick every pass; it returns 1
// exactly once, about 500 ms after the last write of a burst, and the caller
// then runs "sync" through plat_cmd_run. Called from every thread; the
// countdown is the only state.
#pragma once
#include <cstdint>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>

// Milliseconds left before the deferred sync, 0 when none is pending.
// Writers: every thread through start_sync; the sync thread through rt_sync_tick.
extern std::atomic<int> g_sync_cnt_ms;

// Arms (or re-arms) the deferred sync to RT_SYNC_DELAY_MS.
void start_sync();

// Counts the pending sync down by elapsed_ms. Returns 1 exactly once when the
// countdown reaches 0 (run "sync" now), else 0. A start_sync that races with a
// tick is never lost: it either re-arms before the tick or after it.
int rt_sync_tick(int elapsed_ms);

// Opens a stored file (open(2)'s flags and mode): a descriptor, or -1. Only a
// regular file is opened, and nothing standing at the name can hold the
// caller: a FIFO, a device, a socket or a directory there is never waited for
// (nor a device opened) and is a file that is not there (-1; errno EISDIR for a
// directory, ENXIO for the rest). An open that writes (write access, O_CREAT
// or O_TRUNC) follows no symbolic link at the name (O_NOFOLLOW) and never
// writes a file through a second name:
// - a regular file of this process's user that has a second hard link is still
//   the terminal's file: first a fresh copy of its bytes with the same
//   permission bits (an empty file for an open with O_TRUNC) is written whole
//   beside it, synced and renamed onto the name, and that is opened; the other
//   name keeps its bytes;
// - a symbolic link, a second-named file of another user, or anything else
//   that is no regular file is not taken (a file that is not there), and an
//   open that would create the file (O_CREAT without O_EXCL) puts a fresh file
//   (mode less the umask) in its place, made beside it and renamed onto the
//   name: replaced, never written through. Said once per start on the
//   console, naming the file. A directory is left and the open fails.
// Its truncation is done only on the file it took. A read follows links as
// open(2) does. A regular file of one name is opened exactly as open(2) would
// (the descriptor carries the caller's flags).
// Not for devices, ports or shared memory: those are opened as they are.
int rt_file_open(const char* filename, int flags, int mode);

// fopen on a stored file, opened as rt_file_open opens it: `how` is "r", "w" or
// "a", each with an optional "b" or "+" (a created file gets 0666 less the
// umask, as fopen gives it). The stream, or nullptr (also for another `how`).
FILE* rt_file_fopen(const char* filename, const char* how);
int rt_file_close(int fd, int id);                              // id is not used

// With pos non-null: seek to *pos, advance *pos by count (the requested count,
// whatever the call moves), then transfer. Returns the read/write result;
// callers compare it with count to find a short transfer. rt_file_write
// re-arms the deferred sync in every case.
int rt_file_read(int fd, void* buf, size_t count, long* pos);
int rt_file_write(int fd, const void* buf, size_t count, long* pos);

// Size by fstat; -1 for a negative descriptor, -2 when fstat fails.
int rt_file_getfile_size(int fd);

// Sets the access and change times of every entry directly in `dir` to now, as
// "touch dir/*" does (entries starting with '.' are left, as the shell's
// pattern leaves them; nothing is created; a symbolic link is touched itself,
// never the file it names). 0, or -1 when the directory cannot be read.
int rt_file_touch_dir(const char* dir);

// Reads a whole file into a fresh heap buffer that the caller frees, as every
// loader of a stored file starts. 0 with *out and *size set; -1 open failed
// (rt_file_open: no regular file there); -11 empty (or above 2 GiB); -2 no
// memory; -3 short read.
int rt_file_load(const char* filename, int flags, uint8_t** out, size_t* size);
// The same for a file of its own only (rt_file_open_own: a regular file with
// one name, no link at the name); anything else at the name is -1.
int rt_file_load_own(const char* filename, uint8_t** out, size_t* size);

// Copies a regular file (contents; an existing destination keeps its
// permission bits, a new one gets the source's less the umask); dst may be a
// directory, the copy then takes src's base name. Copying a file onto itself
// fails and leaves it intact. The source is opened as rt_file_open does (one
// that is no regular file is not copied); the copy is written whole into a
// hidden fresh name beside dst, synced, and renamed onto dst, so what stood
// there (a FIFO, a device, a link, a second name) is replaced, never written
// through, and a cut leaves the old dst or the whole copy.
int rt_file_cp(const char* src, const char* dst);

// Moves a file of its own: the source must be a regular file with one name,
// judged on the descriptor opened with O_NOFOLLOW (rt_file_open_own), so a
// symbolic link, a second name of another file, a FIFO or a device is never
// moved into place nor the file a link points to copied. The examined file is
// synced, so that no cut leaves dst without its bytes. On one file system the
// move is made by names only: the source gets a second name beside dst
// (".<base>.mvtmp.XXXXXX"), which must be the file examined with no third name
// and still at the source's name (else it goes and the move fails), the
// source's name is removed, and the move name is renamed onto dst. A cut at
// any step leaves the whole file at the source's name, at dst's, or alone
// under the move name (a whole file: the start gives it dst's name when that
// is free); a move name that is a second name is dropped at start. Across file systems the examined
// descriptor is copied into a fresh file beside dst (".<base>.new.XXXXXX"),
// synced, renamed onto dst only when whole, and the source removed. Where the
// file system has no hard links the source is renamed to the move name (then
// a whole file, which a start gives its name back) and on onto dst. The
// deferred sync is armed as a whole-file write arms it. dst may be a directory
// as for rt_file_cp. A failed move leaves dst as it was.
int rt_file_mv(const char* src, const char* dst);

// Opens a file for reading only when it is a file of its own: a regular file
// with one name, not reached through a symbolic link at its own name (checked
// by fstat on the descriptor). The descriptor, or -1.
int rt_file_open_own(const char* filename);

// Writes `len` bytes as the file `filename` without writing through what stands
// there: the bytes go to a hidden fresh name beside it (".<base>.new.XXXXXX"),
// created exclusively (O_CREAT | O_EXCL | O_NOFOLLOW) with the permission bits
// `mode` (exactly, whatever the umask), are synced, and the fresh name is
// renamed onto `filename`; the deferred sync then flushes the directory. The
// rename replaces a symbolic link, a second name of another file or an older
// copy standing there; none of them is followed or rewritten, and a power cut
// leaves the old file or the new one whole. 0; -1 the fresh file cannot be
// created; -2 short write, failed sync or failed rename (then nothing is left
// beside it and `filename` is as it was). errno tells why on failure.
int rt_file_write_new(const char* filename, const void* data, size_t len, int mode);

// A whole file written in pieces, put in place as rt_file_write_new puts its
// bytes. rt_file_fresh opens a hidden fresh file beside `filename`
// (".<base>.new.XXXXXX", created exclusively, never through a link, with the
// permission bits `mode` exactly): f->fd is written as the caller likes.
// rt_file_commit syncs and closes it and renames it onto `filename` (with
// no_replace never over an entry standing there); rt_file_abandon closes and
// removes it. Nothing but the whole, synced file ever stands at `filename`, and
// a cut leaves what stood there before. Each leaves f empty (fd -1).
struct RtFileFresh {
    int fd = -1;
    std::string host;   // the fresh file's host path
    std::string dest;   // the host path of `filename`
};
// The descriptor (also in f->fd), or -1 with errno.
int rt_file_fresh(const char* filename, int mode, RtFileFresh* f);
// 0, or -errno (-EEXIST: with no_replace, something stands at the name; where
// the file system has no no-replace rename, a hard link then the removal of
// the fresh name stands for it, and where that cannot be made either the
// commit fails: it never falls back to a rename that replaces); on failure the
// fresh file is removed and `filename` is as it was. With flush_dir the
// directory is flushed too, so the new name outlasts a cut: 1 when the file is
// in place but that flush failed (told once on the console).
int rt_file_commit(RtFileFresh* f, bool no_replace, bool flush_dir = false);
// Syncs and closes the fresh file, keeping its name for a later rt_file_commit
// (a file made whole before it may take its name). 0, or -errno (the fresh file
// is then removed).
int rt_file_close_fresh(RtFileFresh* f);
void rt_file_abandon(RtFileFresh* f);

// A temporary of this module's writes and moves, by its base name `name`: the
// hidden ".<file>.new.XXXXXX", ".<file>.mvtmp.XXXXXX" and ".<file>.new.<pid>.<n>",
// and the visible "<file>.new.XXXXXX" / "<file>.mvtmp.XXXXXX" that earlier builds
// left beside the file. No listing shows and no route serves one.
bool rt_file_is_temp(const char* name);

// Removes every temporary (rt_file_is_temp) standing directly in `dir`, as the
// start does for what a cut left: regular files and links, never a directory.
// The count removed, or -1 when the directory cannot be read.
int rt_file_drop_temps(const char* dir);

// Reports a failed write of `filename` whose caller has no message of its own:
// one line naming the file and strerror(err), printed once per start for each
// file (later failures of that file are silent).
void rt_file_write_failed(const char* filename, int err);

// Removes one file; a missing file is success (rm -f).
int rt_file_del(const char* pathname);

// 1 when the directory already exists; else creates it and every missing
// parent (mkdir -p): 0 success, RT_FILE_SHELL_FAIL failure.
int rt_file_mkdir(const char* dir);

// Symbolic link dst -> src (both mapped); dst may be a directory, the link
// then takes src's base name.
int rt_file_ln(const char* src, const char* dst);

// Runs the word list (program first, null-terminated) through plat_cmd_run as
// an argument vector; cmd, envp and flag are not used. The wait status, -1 for
// an empty list.
int call_usermodehelper(const char* cmd, const char* const cmd_and_argv[],
                        const char* const envp[], int flag);
