// rt_env.h — the boot environment: "/tmp/env.dat", left by the boot scripts
// with network settings, version strings and switches as name=value lines.
// Read once at start-up (env_init, runtime init table) and answered from
// memory by position afterwards; read-only once start-up is over.
#pragma once

// Entry numbers (line positions of the file).
enum {
    ENV_ETHACT = 0,
    ENV_IPADDR = 1,
    ENV_NETMASK = 2,
    ENV_GATEWAYIP = 3,
    ENV_VER_U_BOOT = 4,
    ENV_VER_KERNEL = 5,
    ENV_VER_ROOT_FS = 6,
    ENV_UNUSED7 = 7,
    ENV_MT_PORT_ON = 8,
    ENV_PID = 9,
    ENV_NET1MAC = 10,
    ENV_NET2MAC = 11,
    ENV_NET3MAC = 12,
};

// 0; -1 the file cannot be opened (prints "env data open err!\r\n"); -2 empty
// file; -3 no memory; -4 short read. Line k is taken for entry k only when it
// begins with entry k's name; a last line without LF runs to the end of file.
int env_init();

// Value of entry no (0..12), or null when absent or no is out of range.
// Every caller handles null.
const char* env_get_info(int no);

int env_setenv(const char* name, const char* value);   // stores nothing, 0
int env_restart();                                      // 0

// Frees the file copy and clears every value (env_get_info then gives null); 0.
int env_exit();
