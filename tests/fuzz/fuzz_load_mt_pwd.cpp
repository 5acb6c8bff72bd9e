// The maintenance tool's password file ("/app/data/mt_pwd.bin"): its CRC,
// signature and length checks, and on a refused file the password rebuilt from
// the installation's default and the file written again.
#include <cstdlib>
#include <cstring>

#include "fuzz_loader.h"
#include "hmi_secret.h"
#include "maintain.h"

namespace {
void load()
{
    static bool secrets = [] {
        HMI_SECRET_BODY b{};
        std::memcpy(b.master_code[HS_MASTER_MAINT], "9043", 4);
        std::memcpy(b.mt_default, "fuzz-mt-password", 16);
        hmi_secret_reset();
        if (hmi_secret_write(b) != 0) std::abort();
        return true;
    }();
    (void)secrets;
    maintain_pwd_load();
}
}  // namespace

FUZZ_LOADER(MT_PWD_FILE, SIG_MT_PWD, load())
