// plat_fresh.h — the one way a whole file is put in place: written under a
// hidden fresh name beside it, synced, then renamed onto its name.
//
// Every temporary this system makes has one form, ".<base><tag><6 letters or
// digits>" in the directory of the file it is for: a dot-name, so no listing
// shows it and no route serves it, and a form the start recognises when a
// power cut left it there. Tags in use: ".new." (a fresh file being written,
// possibly partial) and ".mvtmp." (a second name a move gives its file).
//
// The functions take host paths (already mapped through plat_path), so both
// this layer and the runtime above it use them. Thread-safe; no state but the
// test seams.
#pragma once
#include <string>

struct stat;

constexpr const char* PLAT_FRESH_NEW = ".new.";      // tag of a fresh file being written
constexpr const char* PLAT_FRESH_MOVE = ".mvtmp.";   // tag of a move's second name

// The hidden name beside `path` with `tag` and `random` after the base name:
// "dir/file" -> "dir/.file<tag><random>".
std::string plat_fresh_beside(const std::string& path, const std::string& tag, const std::string& random);

// A fresh file beside `dest` (".<base><tag>XXXXXX", created exclusively and
// never through a link, O_CLOEXEC and `extra_flags` (O_APPEND allowed)), with
// the permission bits `mode` exactly, whatever the umask. The descriptor with
// *name set, or -1 with errno (nothing is left behind).
int plat_fresh_create(const std::string& dest, const char* tag, int mode, int extra_flags, std::string* name);

// Gives the file at `target` a second name at a fresh hidden name beside
// `beside` (".<base><tag>XXXXXX", never an existing entry). 0 with *name set,
// or -1 with errno (EXDEV across file systems; EPERM or EOPNOTSUPP where the
// file system has no hard links).
int plat_fresh_link(const std::string& target, const std::string& beside, const char* tag, std::string* name);

// Puts the entry `from` at the name `to`. Without no_replace a rename, which
// replaces what stands at `to`. With no_replace never over an entry standing
// there (errno EEXIST): renameat2 RENAME_NOREPLACE, or where the file system
// does not support that, a hard link at `to` and then the removal of `from`;
// where neither can be made the call fails (a replacing rename is never the
// fallback). 0, or -1 with errno.
int plat_fresh_place(const std::string& from, const std::string& to, bool no_replace);

// Flushes the directory holding `file`, so that the renames made in it so far
// outlast a power cut. 0, or -1 with errno.
int plat_fresh_flush_dir(const std::string& file);

// Syncs and closes `fd` (the fresh file `fresh`), then puts it at `dest`
// (plat_fresh_place) and, with flush_dir, flushes dest's directory. On any
// failure the fresh name is removed and `dest` is as it was. 0, or -errno.
int plat_fresh_commit(int fd, const std::string& fresh, const std::string& dest, bool no_replace, bool flush_dir);

// Puts in place of the regular file at `path` (whose status is `st`: a file
// with a second name) a fresh file of its own: a copy of its bytes, times and
// permission bits, or with `empty` an empty file with its permission bits;
// written whole, synced and renamed over the name, so that the other name keeps
// the old bytes. The file at `path` must still be `st` when it is read. 0, or
// -1 with errno (`path` is then as it was).
int plat_fresh_own_copy(const std::string& path, const struct stat& st, bool empty);
