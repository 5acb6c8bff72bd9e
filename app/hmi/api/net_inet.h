// net_inet.h — the inet services (telnet and ftp) that the maintenance side
// opens and closes, and the boot-environment switch that keeps them on.
// Main loop and shutdown handler only.
#pragma once

int  get_mt_port_proc(void);   // "mt_port_on": exactly "1" gives 1, exactly "2" gives 2, else 0
void close_inet_port(void);
