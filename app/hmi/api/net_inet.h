// net_inet.h — the inet services (telnet and ftp) that the maintenance side
// opens and closes, and the boot-environment switch that keeps them on.
// Main loop and shutdown handler only.
#pragma once

extern int port_openflag;      // 1 after this program started the inet services, 0 after it stopped them

int  get_mt_port_proc(void);   // "mt_port_on": exactly "1" gives 1, exactly "2" gives 2, else 0
void open_inet_port(void);
void close_inet_port(void);
