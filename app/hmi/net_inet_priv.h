// net_inet_priv.h — what the folder's own files share of net_inet, beside its contract
// api/net_inet.h.
#pragma once
#include "api/net_inet.h"

extern int port_openflag;      // 1 after this program started the inet services, 0 after it stopped them

void open_inet_port(void);
