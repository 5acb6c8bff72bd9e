// planted_link.h — what a local user who may write a stored file's folder can
// put at the file's name or at a temporary name an earlier writer used beside
// it: a symbolic link or a second hard link to another user's file outside the system's
// folders, or a directory at the temporary name. The tests of the whole-file
// writers run each writer over every such entry and check that the file was
// replaced, never written through, and that nothing was left beside it.
#pragma once
#include <functional>
#include <set>
#include <string>
#include <vector>

class TestRoot;

// One writer under test.
struct WholeFileWrite {
    std::string file;                     // host path of the file it writes
    std::vector<std::string> old_temps;   // host paths of the fixed temporary names earlier builds used
    unsigned mode = 0644;                 // the permission bits its file gets
    // Runs the writer (asserting its result); `what` names the case.
    std::function<void(const std::string& what)> write;
    // Checks the bytes it wrote.
    std::function<void(const std::string& bytes, const std::string& what)> check;
};

// For a symbolic link and a second hard link to a file outside the system's
// folders, planted at the file's name and at each old temporary name, and a
// directory at each old temporary name: runs the writer and expects the outside
// file byte-identical, at the file's name a regular file of one name with the
// writer's mode and bytes, and no entry in the folder that was not there
// before, but the file.
void expect_write_replaces_planted(const TestRoot& root, const WholeFileWrite& w);

// Makes the writer fail twice with a directory standing at the file's name and
// expects one line "write <fixed> failed: Is a directory" over both. `printed`
// gives the text printed since its previous call, for a test that collects the
// console itself (a ConsoleCapture); without it standard output is captured
// (where the print ring writes without a drain). The message is told once per
// process: keep this the only failing write of that file in its test program.
void expect_failure_told_once(const TestRoot& root, const std::string& fixed, const std::function<void()>& write,
                              const std::function<std::string()>& printed = nullptr);

// The names in a folder (no "." or "..").
std::set<std::string> test_list_dir(const std::string& dir);
