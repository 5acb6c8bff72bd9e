// gpio.cpp — sysfs GPIO lines (see header).
#include "gpio_priv.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "plat_gpio.h"
#include "plat_path.h"
#include "plat_thread.h"
#include "rt_printf.h"

#if __has_include("rt_err.h")
#include "rt_err.h"
#define GPIO_HAVE_RT_ERR 1
#endif

// Drives ten relay lines and four other lines through their sysfs value files. gpio_init has to
// come first: it exports the lines, waits, opens the value files and sets the directions. The
// setters then go through line_write, which needs an open descriptor and skips a value equal to
// the last one written. Slots 0 to 9 are the relays and 10 to 13 the others, so one loop index
// covers both tables.
const int gpio_val[GPIO_RELAY_NUM] = {96, 97, 98, 99, 100, 101, 102, 103, 104, 105};
const int gpio_val_other[GPIO_OTHER_NUM] = {GPIO_RUN_LED, GPIO_ERR_LED, GPIO_ESAM_POWER, GPIO_LINE_197};
int gpio_val_fd[GPIO_RELAY_NUM] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
int gpio_val_fd_other[GPIO_OTHER_NUM] = {-1, -1, -1, -1};
int gpio_run_led_val = 0;

uint16_t kc_kout0_stu = 0, kc_kout1_stu = 0;
uint16_t kc_pwm0_stu = 0, kc_pwm1_stu = 0;

namespace {

constexpr int GPIO_LINES = GPIO_RELAY_NUM + GPIO_OTHER_NUM;
constexpr long GPIO_EXPORT_SETTLE_US = 10000;   // time for the sysfs entries to appear

// Last value written per line (relays first, then the others); -1 unknown, so
// the first write after gpio_init always reaches the file.
int s_last[GPIO_LINES] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

int line_at(int k) { return k < GPIO_RELAY_NUM ? gpio_val[k] : gpio_val_other[k - GPIO_RELAY_NUM]; }
int& fd_at(int k) { return k < GPIO_RELAY_NUM ? gpio_val_fd[k] : gpio_val_fd_other[k - GPIO_RELAY_NUM]; }

// The decimal line number in a 4-byte field padded with NUL bytes.
void write_line_number(int fd, int line)
{
    char field[4] = {0, 0, 0, 0};
    std::snprintf(field, sizeof field, "%d", line);   // at most 3 digits + NUL
    (void)!::write(fd, field, sizeof field);
}

// Writes "1\0" or "0\0" to line slot k when it differs from the last value.
// A closed line (-1) takes no write. A write the line refused is not remembered,
// so the next request for the same value writes again (as a line rewritten at
// every step would recover); nothing else is done about it.
void line_write(int k, int on)
{
    // Any nonzero request becomes 1, so 5 after 1 counts as the same value in the comparison with
    // s_last.
    const int v = on ? 1 : 0;
    if (s_last[k] == v) return;
    const int fd = fd_at(k);
    if (fd < 0) return;
    const char bytes[2] = {static_cast<char>('0' + v), 0};
    // The file stays open between writes, so each value goes to offset 0 and not behind the
    // previous one. A short write counts as refused.
    if (::pwrite(fd, bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes)) s_last[k] = v;
}

int other_slot(int line)
{
    for (int i = 0; i < GPIO_OTHER_NUM; ++i)
        if (gpio_val_other[i] == line) return GPIO_RELAY_NUM + i;
    return -1;
}

void close_all()
{
    for (int k = 0; k < GPIO_LINES; ++k) {
        int& fd = fd_at(k);
        if (fd >= 0) ::close(fd);
        fd = -1;
        s_last[k] = -1;
    }
}

}  // namespace

int gpio_init()
{
    // Makes a repeated init possible: old descriptors would otherwise be overwritten while open,
    // and remembered values would suppress the first writes.
    close_all();
    const std::string exp = plat_path_str("/sys/class/gpio/export");
    int fd = ::open(exp.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        rt_printf("Cannot open GPIO to export it\n");
        return -1;
    }
    for (int k = 0; k < GPIO_LINES; ++k) {
        // One write per line, with its result ignored, so a line that is already exported does not
        // stop the loop.
        write_line_number(fd, line_at(k));
        plat_gpio_exported(line_at(k));
    }
    ::close(fd);
    plat_sleep_us(GPIO_EXPORT_SETTLE_US);

    char fixed[64];
    for (int k = 0; k < GPIO_LINES; ++k) {
        std::snprintf(fixed, sizeof fixed, "/sys/class/gpio/gpio%d/value", line_at(k));
        const std::string p = plat_path_str(fixed);
        int vfd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
        if (vfd < 0) {
            rt_printf("Cannot open GPIO%d value!\n", line_at(k));
            // Closes the slots opened so far, so later line_write calls find -1 and do nothing.
            close_all();
            return -5;
        }
        fd_at(k) = vfd;
    }
    for (int k = 0; k < GPIO_LINES; ++k) {
        std::snprintf(fixed, sizeof fixed, "/sys/class/gpio/gpio%d/direction", line_at(k));
        const std::string p = plat_path_str(fixed);
        int dfd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
        if (dfd < 0) {
            rt_printf("Cannot open GPIO%d direction!\n", line_at(k));
            return -3;
        }
        const char out[4] = {'o', 'u', 't', 0};
        (void)!::pwrite(dfd, out, sizeof out, 0);
        ::close(dfd);
    }
    kc_kout0_stu = kc_kout1_stu = 0;
    kc_pwm0_stu = kc_pwm1_stu = 0;
    // close_all left these slots at -1, so both zeros are really written. The relays, the error
    // LED and the ESAM supply get no value write here.
    line_write(other_slot(GPIO_RUN_LED), 0);
    line_write(other_slot(GPIO_LINE_197), 0);
    gpio_run_led_val = 0;
    return 0;
}

int gpio_exit()
{
    const std::string unexp = plat_path_str("/sys/class/gpio/unexport");
    int fd = ::open(unexp.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        rt_printf("Cannot open GPIO to unexport it\n");
        return -1;
    }
    for (int k = 0; k < GPIO_LINES; ++k) {
        int& vfd = fd_at(k);
        if (vfd >= 0) ::close(vfd);
        vfd = -1;
        s_last[k] = -1;
        write_line_number(fd, line_at(k));
    }
    ::close(fd);
    return 0;
}

void gpio_kout_do(int on, int kout)
{
    if (kout < 0 || kout >= GPIO_RELAY_NUM) return;
    line_write(kout, on);
    // The bit position is the channel number in either word: channel 7 sets 0x0080 in
    // kc_kout1_stu, channel 3 sets 0x0008 in kc_kout0_stu.
    uint16_t& stu = (kout == 6 || kout == 7) ? kc_kout1_stu : kc_kout0_stu;
    const uint16_t bit = static_cast<uint16_t>(1u << kout);
    stu = static_cast<uint16_t>(on ? (stu | bit) : (stu & ~bit));
}

void gpio_pwm_do(int on, int kout)
{
    if (kout < 0 || kout >= GPIO_RELAY_NUM) return;
    line_write(kout, on);
    // Drives the same relay lines as gpio_kout_do but splits the channels differently: channel 1
    // sets 0x0002 in kc_pwm1_stu, channel 7 sets 0x0080 in kc_pwm0_stu. The kout words stay as
    // they were.
    uint16_t& stu = (kout == 0 || kout == 1) ? kc_pwm1_stu : kc_pwm0_stu;
    const uint16_t bit = static_cast<uint16_t>(1u << kout);
    stu = static_cast<uint16_t>(on ? (stu | bit) : (stu & ~bit));
}

void esam_power_ctrl(int on)
{
    line_write(other_slot(GPIO_ESAM_POWER), on ? 0 : 1);
}

// Each call flips the run LED, so the caller's interval sets the blink rate. With errors counted,
// the error LED lights in the same call as the run LED and goes dark with it on the next.
void _led_run_err()
{
    if (gpio_run_led_val == 1) {
        line_write(other_slot(GPIO_RUN_LED), 0);
        gpio_run_led_val = 0;
        line_write(other_slot(GPIO_ERR_LED), 0);
        return;
    }
    line_write(other_slot(GPIO_RUN_LED), 1);
    gpio_run_led_val = 1;
#ifdef GPIO_HAVE_RT_ERR
    if (rt_err_count() != 0) line_write(other_slot(GPIO_ERR_LED), 1);
#endif
}

uint32_t gpio_get_version() { return 0; }
uint32_t gpio_get_addr() { return 0; }
uint32_t gpio_get_wirelessin() { return 0; }

uint32_t gpio_get_kin(const volatile uint32_t* addr)
{
    if (addr == nullptr) return 0;
    // The pointer is volatile, so these are three separate loads and can differ if the input
    // changes between them.
    const uint32_t a = *addr, b = *addr, c = *addr;
    // A bit survives when at least two reads have it: reads 6, 4 and 5 give 4.
    return (a & b) | (a & c) | (b & c);
}

// Answers from the remembered values without reading the file. -1 means an unknown line or no
// accepted write since the slot was last reset.
int gpio_line_last(int line)
{
    for (int k = 0; k < GPIO_LINES; ++k)
        if (line_at(k) == line) return s_last[k];
    return -1;
}
