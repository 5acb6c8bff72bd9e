// file_install.h — the installation of a received file by every route that
// installs one (the IEC 101/104 program update's finish, the private transfer's
// write end, the maintenance tool's command 3, the handheld tool's download).
//
// A route takes the staged copy once — the bytes it received, or the file at
// the staged name read once as a file of its own — checks those bytes and
// installs those same bytes as a fresh file at the destination. Nothing put at
// any name between the take and the install (a rename onto the staged name, a
// link at the destination) is checked or installed in their place. The
// destination's name holds the old file or the new one, whole, at every
// moment; a program is created runnable, never made so afterwards. Main loop.
#pragma once
#include <cstddef>
#include <cstdint>

// The staged copy "/tmp/" + name of row `index` of g_file_item, read once as a
// file of its own (rt_file_open_own: a regular file of one name, no link at
// the name; rt_file_load_own). 0 with *out (caller frees) and *size; -1 not
// there; -4 there but not a file of its own (a link, a second name, a FIFO, a
// directory); -11 empty; -2 no memory; -3 short read.
int file_take_staged(int index, uint8_t** out, size_t* size);

// Installs `size` bytes at `data` as the file of row `index` (its directory and
// name), written fresh with the row's permission bits (file_code_mode: a
// program is created runnable) and renamed into place (rt_file_write_new),
// then the directory flushed. A link or another file standing there is
// replaced, never written through, and the file the name holds is whole at
// every moment: the old one, or the new one already runnable. 0; -3 not
// installed (the old file stays).
int file_install_data(int index, const uint8_t* data, size_t size);

// The private transfer's write end keeps the bytes it installed for row
// `index`; command 3 that follows takes them (a setting file it imports, the
// panel program it sends) instead of reading the name again. The copy is
// replaced by the next installation.
void file_saved_keep(int index, const uint8_t* data, size_t size);
// The kept bytes of row `index`: a pointer to them and *size, or null when the
// last installation was of another row (or none was made).
const uint8_t* file_saved_data(int index, size_t* size);

// Where a route stands: the staged copy taken, and checked (the install
// follows); then the steps of the install itself: the new file written whole
// beside its place (the IEC 101/104 finish), the old program given a fresh
// second name beside its backup "_1", that name renamed over the backup, and
// the new file at its name.
constexpr int INSTALL_TAKEN = 1, INSTALL_CHECKED = 2, INSTALL_WRITTEN = 3, INSTALL_BACKUP_LINKED = 4,
              INSTALL_BACKUP_KEPT = 5, INSTALL_PLACED = 6;
// A test's hook at those points of every route, given the staged name
// ("/tmp/" + the file's name); null on the terminal.
extern void (*file_install_seam)(const char* staged, int step);
void file_install_point(const char* staged, int step);
