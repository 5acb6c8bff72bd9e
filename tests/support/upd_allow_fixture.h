// upd_allow_fixture.h — for tests that install program images: the installer's
// permission for remote program updates stored in the test root's EEPROM file
// (opened anew when needed). True when stored.
#pragma once
#include "e2prom.h"
#include "upd_allow.h"

namespace upd_allow_fixture {

inline bool allow_remote_update(bool allow = true)
{
    e2prom_exit();
    return e2prom_init() == 0 && upd_remote_allow_set(allow ? 1 : 0, "") == 0 && upd_remote_allowed() == (allow ? 1 : 0);
}

}  // namespace upd_allow_fixture
