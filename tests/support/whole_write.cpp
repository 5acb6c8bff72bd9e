// whole_write.cpp — checks for a routine that writes a whole file (see header).
#include "whole_write.h"
#include "test_root.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both expect a path with a slash: "/a/b.bin" splits into "/a" and "b.bin".
std::string dir_of(const std::string& p) { return p.substr(0, p.rfind('/')); }
std::string base_of(const std::string& p) { return p.substr(p.rfind('/') + 1); }

// lstat looks at the entry itself, so a symbolic link is unlinked and its target stays. A
// directory goes only when empty, and a missing name is no error.
void remove_entry(const std::string& p)
{
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) ::rmdir(p.c_str());
    else ::unlink(p.c_str());
}

}  // namespace

DirWatch::DirWatch(const std::string& host_dir)
{
    // Non-blocking, so that take() ends when the queue is drained instead of waiting for another
    // event.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && ::inotify_add_watch(fd_, host_dir.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Not fatal: the test goes on with fd_ at -1, and take() then returns no events.
    EXPECT_GE(fd_, 0) << "inotify on " << host_dir;
}

DirWatch::~DirWatch()
{
    if (fd_ >= 0) ::close(fd_);
}

std::vector<DirWatch::Event> DirWatch::take()
{
    std::vector<Event> out;
    if (fd_ < 0) return out;
    alignas(inotify_event) char buf[8192];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
        for (char* p = buf; p < buf + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            // The name is padded with NULs, and the string stops at the first. len is 0 for an
            // event on the watched directory itself.
            out.push_back({e->mask & (IN_CREATE | IN_MODIFY | IN_MOVED_TO), e->len ? std::string(e->name) : ""});
            // Records vary in length; len counts the padding too, so the step lands on the next
            // header.
            p += sizeof(inotify_event) + e->len;
        }
    }
    return out;
}

// Creating and writing ".x" and renaming it to the file yields no fault, as the file's name only
// gets IN_MOVED_TO. Creating "x.tmp" beside it does yield one.
std::string whole_write_faults(const std::vector<DirWatch::Event>& events, const std::set<std::string>& names)
{
    std::string faults;
    for (const DirWatch::Event& e : events) {
        const bool own = names.count(e.name) != 0;
        if (own && (e.mask & IN_CREATE)) faults += e.name + " created in place\n";
        if (own && (e.mask & IN_MODIFY)) faults += e.name + " written in place\n";
        if (!own && !e.name.empty() && e.name[0] != '.' && (e.mask & (IN_CREATE | IN_MOVED_TO)))
            faults += "visible name " + e.name + " made beside it\n";
    }
    return faults;
}

std::set<std::string> test_dir_names(const std::string& host_dir)
{
    std::set<std::string> names;
    DIR* d = ::opendir(host_dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.insert(n);
    }
    ::closedir(d);
    return names;
}

// Two cases for each name, the file's first: one old temporary name makes four.
std::vector<PlantCase> plant_cases(const std::string& file, const std::vector<std::string>& old_temps)
{
    std::vector<PlantCase> cases;
    std::vector<std::string> at{file};
    at.insert(at.end(), old_temps.begin(), old_temps.end());
    for (const std::string& p : at) {
        cases.push_back({"a symbolic link at " + base_of(p), false, p});
        cases.push_back({"a hard link at " + base_of(p), true, p});
    }
    return cases;
}

void expect_whole_writes(const WholeWrite& w)
{
    const std::string outside_bytes = "not the terminal's: " + base_of(w.file) + "\n";
    const std::string dir = dir_of(w.file), name = base_of(w.file);
    for (const PlantCase& c : plant_cases(w.file, w.old_temps)) {
        // Link and symlink fail on an existing name, so the previous case's entries go first.
        // Removing the outside file as well gives it a new inode, with no second name left from an
        // earlier hard link.
        remove_entry(w.file);
        for (const std::string& t : w.old_temps) remove_entry(t);
        remove_entry(w.outside);
        ASSERT_TRUE(test_write_file(w.outside, outside_bytes)) << c.what;
        // A hard link cannot cross file systems, so the outside file must lie on the same one as
        // the planted name.
        ASSERT_EQ(c.hard ? ::link(w.outside.c_str(), c.at.c_str()) : ::symlink(w.outside.c_str(), c.at.c_str()), 0)
            << c.what;
        // Listed after planting, so a link planted at an old temporary name does not count as left
        // behind if the write ignores it.
        const std::set<std::string> before = test_dir_names(dir);
        // Started after planting too: the link's own IN_CREATE would otherwise be reported as a
        // fault of the write.
        DirWatch watch(dir);
        // The umask belongs to the whole process. It is put back before the first check, since a
        // failing ASSERT returns from here at once.
        const mode_t mask = ::umask(022);
        w.write();
        ::umask(mask);

        std::string kept;
        ASSERT_TRUE(test_read_file(w.outside, &kept)) << c.what;
        EXPECT_EQ(kept, outside_bytes) << c.what << ": the outside file was written through the link";
        struct stat st{};
        // lstat, not stat: a symbolic link still at the name would be followed and pass for a
        // regular file.
        ASSERT_EQ(::lstat(w.file.c_str(), &st), 0) << c.what << ": no file at the name";
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what << ": the name is no regular file";
        // A file still sharing its inode with the outside file would count 2 here.
        EXPECT_EQ(st.st_nlink, 1u) << c.what << ": the file has a second name";
        EXPECT_EQ(st.st_mode & 07777, w.mode) << c.what << ": permission bits";
        std::string got;
        ASSERT_TRUE(test_read_file(w.file, &got)) << c.what;
        if (w.want) {
            EXPECT_EQ(got, w.want()) << c.what << ": the new bytes";
        }
        // The reads above add nothing to the queue, as the watch covers only creating, modifying
        // and moving in.
        EXPECT_EQ(whole_write_faults(watch.take(), {name}), "") << c.what;
        std::set<std::string> left;
        for (const std::string& n : test_dir_names(dir))
            if (n != name && before.count(n) == 0) left.insert(n);
        std::string extra;
        for (const std::string& n : left) extra += n + " ";
        EXPECT_EQ(extra, "") << c.what << ": left beside the file";
    }
}
