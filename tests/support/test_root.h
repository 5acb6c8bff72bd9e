// test_root.h — a fresh private PLENWICK_ROOT for one test, removed afterwards,
// and small file helpers for assertions on what the system wrote.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class TestRoot {
public:
    // Makes plenwick-test-[TAG-]XXXXXX with tmp/ and app/data/ and sets PLENWICK_ROOT to it:
    // inside the root in force when there is one (a death test's child's root then
    // goes with its parent's), else in /tmp. TAG: the run's tag (PLENWICK_TEST_RUN).
    TestRoot();
    ~TestRoot();                // removes the tree, restores the previous PLENWICK_ROOT
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& fixed) const;   // the host path of a fixed path

private:
    std::string dir_;
    std::string saved_;
    bool had_saved_ = false;
};

// Whole-file helpers on host paths.
bool test_write_file(const std::string& host_path, const std::string& bytes);
bool test_read_file(const std::string& host_path, std::string* bytes);
bool test_file_exists(const std::string& host_path);
std::vector<std::string> test_read_lines(const std::string& host_path);
