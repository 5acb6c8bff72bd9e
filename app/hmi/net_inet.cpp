// net_inet.cpp — inet service start and stop through the command layer.
#include "net_inet_priv.h"

#include "plat_cmd.h"
#include "rt_env.h"
#include "rt_printf.h"

#include <cstring>

// Starts and stops inetd through external commands, with port_openflag, 0 or 1 here, keeping a
// repeated open or close from running them again.
int port_openflag = 0;

int get_mt_port_proc(void)
{
    // The match is exact: "1" gives 1, but "01", like a missing entry, gives 0.
    const char* v = env_get_info(8);
    if (v == nullptr) return 0;
    if (std::strcmp(v, "1") == 0) return 1;
    if (std::strcmp(v, "2") == 0) return 2;
    return 0;
}

void open_inet_port(void)
{
    if (port_openflag != 0) {
        rt_printf("open_inet_port =%d fail, return!!\r\n", port_openflag);
        return;
    }
    port_openflag = 1;
    const char* start[] = {"/etc/init.d/inetd", "start", nullptr};
    plat_cmd_run(start);
}

void close_inet_port(void)
{
    if (port_openflag != 1) return;
    port_openflag = 0;
    // Stopping inetd does not by itself end servers already running, so both are killed by name.
    const char* k1[] = {"/usr/bin/killall", "telnetd", nullptr};
    const char* k2[] = {"/usr/bin/killall", "vsftpd", nullptr};
    const char* stop[] = {"/etc/init.d/inetd", "stop", nullptr};
    plat_cmd_run(k1);
    plat_cmd_run(k2);
    plat_cmd_run(stop);
}
