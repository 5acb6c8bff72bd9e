// iec_pending.cpp — neutral telecontrol steps (see header).
#include "iec_pending.h"

void IEC104_Ether_App(void) {}
void sec_app(void) {}
int  Net_Init(void) { return 0; }
int  net_104_init(void) { return 0; }
int  net_104link_init(void) { return 0; }
int  net_104_exit(void) { return 0; }
int  net_104link_exit(void) { return 0; }
int  net_104link_is_connect(int) { return 0; }
int  lnk_104_frame_ready(int) { return 0; }
void lnk_104_app(int) {}

#include <cstdio>

int g_net_104_sock_closing[IEC_NET_BLOCKS];
void net_104_set_sock_closing(int no)
{
    if (no >= 0 && no < IEC_NET_BLOCKS) g_net_104_sock_closing[no] = 1;
}

file_item g_file_item[FILE_LIST_NUM];
int file_item_path(int index, char* path, size_t size)
{
    if (index < 0 || index >= FILE_LIST_NUM || path == nullptr || size == 0) return -1;
    const file_item& f = g_file_item[index];
    if (f.file_name == nullptr || f.file_name[0] == 0 || f.file_dir == nullptr) return -1;
    const int n = snprintf(path, size, "%s%s", f.file_dir, f.file_name);
    return (n < 0 || size_t(n) >= size) ? -1 : 0;
}

int iec_rcd_qt_add(int ch, const uint8_t*) { return (ch < 0 || ch > 15) ? -1 : 0; }
