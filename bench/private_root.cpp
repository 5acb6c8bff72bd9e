// private_root.cpp — linked into every benchmark program: before main, the
// program gets a private root of its own (PLENWICK_ROOT, with app/data/ and tmp/)
// unless one is named already, so that no path the terminal writes on the board
// ("/tmp/setdata_file.csv" after a settings build, say) lands on the host. The
// root goes with everything in it when the program ends.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "bench_support.h"

namespace {

const bool g_rooted = [] {
    if (std::getenv("PLENWICK_ROOT") != nullptr) return true;
    if (!bench_private_root()) return false;
    const std::string root = std::getenv("PLENWICK_ROOT");
    for (const char* d : {"/app", "/app/data", "/tmp"}) ::mkdir((root + d).c_str(), 0755);
    return true;
}();

}  // namespace
