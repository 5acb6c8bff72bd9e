// prog_run.h — runs a program of this build (a tool or simulator beside the test
// programs) as a person would: no shell, this test's environment (its
// PLENWICK_ROOT included), both output streams collected.
#pragma once
#include <string>
#include <vector>

struct ProgRun {
    int status = -1;       // exit status, or 128 + signal
    std::string out, err;
};

// Path of program `name` of this build: $PLENWICK_BUILD/name when set, else the
// folder of the running test program.
std::string prog_path(const std::string& name);

ProgRun prog_run(const std::string& name, const std::vector<std::string>& args);
