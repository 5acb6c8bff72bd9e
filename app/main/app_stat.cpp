// app_stat.cpp — the application's statistics reset (see app_stat.h).
#include "app_stat.h"

#include "dido.h"
#include "s_stat.h"
#include "rt_console.h"
#include "soe.h"

void app_stat_reset()
{
    dido_stat_reset();
    s_stat_reset(1);
    soe_stat_reset();
}

int app_stat_init()
{
    rt_console_set_app_stat_reset(app_stat_reset);
    return 0;
}
