// upd_allow.cpp — the installer's permission for remote program updates (see header).
#include "upd_allow_priv.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "e2prom.h"
#include "rt_log.h"
#include "set_store.h"

namespace {
constexpr int LOG_OPERATE = 1;
}  // namespace

// A failed read and any stored value other than UPD_REMOTE_ALLOW both count as refused.
int upd_remote_allowed(void)
{
    uint32_t v = 0;
    if (ReadEppData(E2P_REMOTE_UPDATE, &v, sizeof v) != 1) return 0;
    return v == UPD_REMOTE_ALLOW ? 1 : 0;
}

int upd_remote_allow_set(int allow, const char* who)
{
    const uint32_t v = allow ? UPD_REMOTE_ALLOW : 0;
    // The log entry comes only after a successful save, so it never reports a change that was not
    // stored.
    if (SaveEppData(E2P_REMOTE_UPDATE, &v, sizeof v) != 1) return -1;
    char text[96];
    std::snprintf(text, sizeof text, "%s%s远程程序升级", who ? who : "", allow ? "允许" : "禁止");
    log_str_time(LOG_OPERATE, text, 1, int(v));
    return 0;
}

// Replaces the permission record and its shadow in the image with this device's own bytes, so the
// image cannot bring in a different permission. The offsets are absolute, hence the full-size
// check.
int upd_remote_keep_in(uint8_t* image, size_t size)
{
    if (image == nullptr || size != E2P_SIZE) return -1;
    for (const uint32_t at : {UPD_RECORD_SHADOW, E2P_REMOTE_UPDATE}) {
        uint8_t rec[UPD_RECORD_LEN];
        // Erased bytes carry no valid trailer: they read as refused.
        if (e2prom_read(at, rec, sizeof rec) != 0) std::memset(rec, 0xFF, sizeof rec);
        std::memcpy(image + at, rec, sizeof rec);
    }
    return 0;
}
