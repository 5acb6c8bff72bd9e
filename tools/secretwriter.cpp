// secretwriter — writes the installation's secrets file
// ("/app/data/secret/hmi_secret.bin" below PLENWICK_ROOT) with the factory values,
// or with the values given:
//
//   secretwriter [maint=CODE] [group=CODE] [refused=NUMBER] [mtpwd=TEXT] [pda=TEXT]
//
// maint: the panel's system-maintenance master code (factory "9043"); group: the
// parameter-group master code (factory "7586"); refused: the user password no tool
// may set (factory 586); mtpwd: the maintenance tool's default password, at most
// 16 characters, blank padded (factory "kq907315@"); pda: the handheld tool's
// identification text, exactly 20 characters (factory "PLENWICK-PDA-ID-0001").
// Codes are 1 to 8 decimal digits. A bad argument prints the usage and exits with
// 2; a file that cannot be written exits with 1. Nothing is printed on success.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hmi_secret.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: secretwriter [maint=CODE] [group=CODE] [refused=NUMBER] "
                         "[mtpwd=TEXT] [pda=TEXT]\n");
    return 2;
}

bool digits(const char* s, size_t max)
{
    const size_t n = std::strlen(s);
    if (n == 0 || n > max) return false;
    for (size_t i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

void put_code(char* field, const char* text)
{
    std::memset(field, 0, HMI_SECRET_CODE_LEN);
    std::memcpy(field, text, std::strlen(text));
}

}  // namespace

int main(int argc, char** argv)
{
    HMI_SECRET_BODY b{};
    put_code(b.master_code[HS_MASTER_MAINT], "9043");
    put_code(b.master_code[HS_MASTER_GROUP], "7586");
    b.refused_user = 586;
    std::memset(b.mt_default, ' ', sizeof b.mt_default);
    std::memcpy(b.mt_default, "kq907315@", 9);
    std::memcpy(b.pda_id, "PLENWICK-PDA-ID-0001", HMI_SECRET_PDA_ID_LEN);

    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* eq = std::strchr(a, '=');
        if (eq == nullptr) return usage();
        const size_t key = size_t(eq - a);
        const char* v = eq + 1;
        if (key == 5 && std::strncmp(a, "maint", 5) == 0 && digits(v, HMI_SECRET_CODE_LEN)) {
            put_code(b.master_code[HS_MASTER_MAINT], v);
        } else if (key == 5 && std::strncmp(a, "group", 5) == 0 && digits(v, HMI_SECRET_CODE_LEN)) {
            put_code(b.master_code[HS_MASTER_GROUP], v);
        } else if (key == 7 && std::strncmp(a, "refused", 7) == 0 && digits(v, 5)) {
            b.refused_user = uint32_t(std::strtoul(v, nullptr, 10));
        } else if (key == 5 && std::strncmp(a, "mtpwd", 5) == 0 && *v != 0 &&
                   std::strlen(v) <= size_t(HMI_SECRET_MTPWD_LEN)) {
            std::memset(b.mt_default, ' ', sizeof b.mt_default);
            std::memcpy(b.mt_default, v, std::strlen(v));
        } else if (key == 3 && std::strncmp(a, "pda", 3) == 0 && std::strlen(v) == size_t(HMI_SECRET_PDA_ID_LEN)) {
            std::memcpy(b.pda_id, v, HMI_SECRET_PDA_ID_LEN);
        } else {
            return usage();
        }
    }
    if (hmi_secret_write(b) != 0) {
        std::fprintf(stderr, "secretwriter: cannot write %s\n", HMI_SECRET_FILE);
        return 1;
    }
    return 0;
}
