// bsp_pending.cpp — neutral board drivers (see header).
#include "bsp_pending.h"

int g_keep_alive_gps = 0;

int  gpio_init(void) { return 0; }
int  gpio_exit(void) { return 0; }
int  i2c_init(void) { return 0; }
int  rtc_init(void) { return 0; }
int  dspi_init(void) { return 0; }
int  can_init(void) { return 0; }
int  can_exit(void) { return 0; }
int  can_app_init(void) { return 0; }
int  can_app_exit(void) { return 0; }
void dido_init(void) {}
void dido_do_poll(void) {}
void led_polling_5ms(void) {}
void rtc_time_write_5ms(void) {}
int  rtc_time_write(rtc_time_t*) { return 0; }
int  pit_init(void) { return 0; }
int  pit_exit(void) { return 0; }
