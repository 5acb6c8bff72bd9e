// whole_write.h — checks for a routine that writes a whole file. Whatever stands
// at the file's name, or at a fixed temporary name an earlier build wrote first (a
// symbolic link or a second hard link to a file outside the terminal's
// directories), is replaced and never written through; afterwards the name holds
// a regular file of one name with the new bytes and its permission bits; no byte
// is ever written under the file's own name (it arrives by a rename of the whole
// file) and no visible name appears beside it, not even for a moment.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

// The names that appear in one directory (host path), are written there or are
// moved into it, from construction on (inotify).
class DirWatch {
public:
    explicit DirWatch(const std::string& host_dir);
    ~DirWatch();
    DirWatch(const DirWatch&) = delete;
    DirWatch& operator=(const DirWatch&) = delete;

    struct Event {
        uint32_t mask;      // IN_CREATE, IN_MODIFY or IN_MOVED_TO
        std::string name;
    };
    std::vector<Event> take();   // the events so far, then forgotten

private:
    int fd_ = -1;
};

// What a write of the files `names` must never do, from the events of their
// directory: create or write one of them in place (only a rename may bring it),
// or make a visible name beside them. One line per fault, empty when none.
std::string whole_write_faults(const std::vector<DirWatch::Event>& events, const std::set<std::string>& names);

// The entries of a directory (host path), without "." and "..".
std::set<std::string> test_dir_names(const std::string& host_dir);

struct PlantCase {
    std::string what;   // "a symbolic link at bathh_rcd.bin", ...
    bool hard;          // a second hard link of the outside file, else a symbolic link to it
    std::string at;     // host path it is planted at
};

// A symbolic link and a hard link to the outside file, at the file and at each of
// its old temporary names (host paths).
std::vector<PlantCase> plant_cases(const std::string& file, const std::vector<std::string>& old_temps = {});

// One write of a whole file and what it must leave.
struct WholeWrite {
    std::string file;                       // host path of the file written
    std::vector<std::string> old_temps;     // host paths of temporary names earlier builds used
    std::string outside;                    // host path of the outside file links point to
    std::function<void()> write;            // the write under test
    std::function<std::string()> want;      // the bytes expected afterwards (asked after the write)
    mode_t mode = 0644;                     // the permission bits expected
};

// Runs the write once per plant_cases case: the file and the old temporaries
// removed, the outside file given bytes of its own, the link planted, then the
// write (with umask 022) and every check of the head comment (gtest failures
// naming the case).
void expect_whole_writes(const WholeWrite& w);
