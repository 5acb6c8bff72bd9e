// The installation's secrets file ("/app/data/secret/hmi_secret.bin"): its frame
// checks, then every reader of the codes, passwords and the handheld identity.
#include "fuzz_loader.h"
#include "hmi_secret.h"

namespace {
void read_all()
{
    hmi_secret_reset();
    hmi_secret_load();
    hmi_secret_ok();
    hmi_secret_master_is(HS_MASTER_MAINT, "9043");
    hmi_secret_master_is(HS_MASTER_GROUP, "");
    hmi_secret_master_num_is(HS_MASTER_MAINT, 9043);
    hmi_secret_master_num_is(HS_MASTER_GROUP, 0);
    hmi_secret_user_refused(586);
    uint8_t pwd[HMI_SECRET_MTPWD_LEN];
    hmi_secret_mt_default(pwd);
    const uint8_t id[HMI_SECRET_PDA_ID_LEN] = {'P', 'L', 'E', 'N', 'W', 'I', 'C', 'K', '-', 'P',
                                               'D', 'A', '-', 'I', 'D', '-', '0', '0', '0', '1'};
    hmi_secret_pda_id_is(id, HMI_SECRET_PDA_ID_LEN);
}
}  // namespace

FUZZ_LOADER(HMI_SECRET_FILE, SIG_HMI_SECRET, read_all())
