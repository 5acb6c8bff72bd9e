// initwriter — writes, below PLENWICK_ROOT, the files a terminal creates at its first
// start, so that a demonstration terminal starts as a commissioned one that has been
// started before: the battery activation record file ("/app/data/bathh_rcd.bin", no
// records), the panel's menu configuration ("/app/data/lcd_menu.csv", the defaults)
// and the maintenance tool's password file ("/app/data/mt_pwd.bin", the
// installation's default password from the secrets file secretwriter writes).
//
//   initwriter
//
// Each file is made by the terminal's own code, and only when it is missing: a file
// that is there is never touched (a changed password stays). The terminal's
// "missing file" console lines that this code prints while making them are left
// out here, since nothing is missing then; a file lost later is reported by the
// terminal at its start as always. Nothing is printed on success; a file that
// could not be made is named on standard error and the exit status is 1.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>

#include "bat.h"
#include "hmi_menu_cfg.h"
#include "maintain.h"
#include "plat_path.h"

namespace {

bool exists(const char* file)
{
    struct stat st {};
    return ::lstat(plat_path_str(file).c_str(), &st) == 0;
}

// Runs `make` with the console (standard output) sent to /dev/null.
template <typename F>
void quietly(F make)
{
    std::fflush(stdout);
    const int keep = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (keep >= 0 && null >= 0) ::dup2(null, STDOUT_FILENO);
    make();
    if (keep >= 0 && null >= 0) ::dup2(keep, STDOUT_FILENO);
    if (null >= 0) ::close(null);
    if (keep >= 0) ::close(keep);
}

}  // namespace

int main()
{
    struct Item {
        const char* file;
        void (*make)();
    };
    const Item items[] = {
        {BAT_RCD_FILE, [] { bat_init(); bat_exit(); }},
        {LCD_MENU_FILE, [] { mmd_create_menufile(); }},
        {MT_PWD_FILE, [] { maintain_pwd_load(); }},
    };
    int rc = 0;
    for (const Item& it : items) {
        if (exists(it.file)) continue;
        quietly(it.make);
        if (!exists(it.file)) {
            std::fprintf(stderr, "initwriter: cannot write %s\n", plat_path_str(it.file).c_str());
            rc = 1;
        }
    }
    return rc;
}
