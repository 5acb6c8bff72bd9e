// bsp_pending.h — board drivers that the start-up tables and the 5 ms task
// call, in their neutral form until their drivers exist: inits succeed, the
// periodic steps do nothing, the clock driver accepts every write.
#pragma once

struct rtc_time_t;

int  gpio_init(void);
int  gpio_exit(void);
int  i2c_init(void);
int  rtc_init(void);
int  dspi_init(void);
int  can_init(void);
int  can_exit(void);
int  can_app_init(void);
int  can_app_exit(void);
void dido_init(void);
void dido_do_poll(void);
void led_polling_5ms(void);
void rtc_time_write_5ms(void);
int  rtc_time_write(rtc_time_t* p);
extern int g_keep_alive_gps;       // 1 while the GPS receiver keeps the time

// Periodic-tick statistics of the 5 ms task (init and exit rows of the application table).
int  pit_init(void);
int  pit_exit(void);
