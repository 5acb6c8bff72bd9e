// uart.cpp — serial ports over termios.
#include "uart_priv.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "plat_path.h"
#include "rt_printf.h"

namespace {

// Writer of each slot: the main loop (open, close); readers: the serving thread.
std::array<std::atomic<int>, UART_PORT_NUM> am335x_uarts_fd;
// Runs during static initialisation. Without it the slots would hold 0, which is a valid
// descriptor number, and closed ports would look open.
const bool g_fd_table_cleared = [] {   // every port closed at start
    for (auto& fd : am335x_uarts_fd) fd.store(-1);
    return true;
}();
std::atomic<int> g_console_port{-1};   // writer: start-up (tests: the main thread)

bool port_ok(int port) { return port >= 0 && port < UART_PORT_NUM; }

// Maps a numeric rate to its termios constant. An unlisted rate such as 12345 silently becomes
// 115200, so callers get no error for it.
speed_t uart_speed(int baud)
{
    switch (baud) {
    case 0: return B0;
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 230400: return B230400;
    default: return B115200;   // 115200 and every rate the line does not know
    }
}

void close_port(int port)
{
    // The exchange takes the descriptor out and marks the port closed in one step, so two closers
    // cannot both close the same number.
    const int fd = am335x_uarts_fd[size_t(port)].exchange(-1);
    if (fd >= 0) ::close(fd);
}

// Applies the line settings to an open descriptor. On failure the port is closed again, so the
// next uart_open starts with a fresh open.
int set_port(int port, int fd, int baudRate, int setting)
{
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        perror("set_port/tcgetattr");
        perror("set_port failed");
        close_port(port);
        return -2;
    }
    // This overwrites the whole structure, so the tcgetattr above serves only to check that the
    // descriptor is a terminal.
    uart_line_config(baudRate, setting, &tio);
    // Drops input that arrived under the previous settings and would be misread under the new
    // ones.
    tcflush(fd, TCIFLUSH);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        perror("set_port/tcsetattr");
        perror("set_port failed");
        close_port(port);
        return -2;
    }
    return 0;
}

}  // namespace

void uart_line_config(int baudRate, int setting, struct termios* out)
{
    struct termios& tio = *out;
    memset(&tio, 0, sizeof tio);   // built from scratch: raw output, no echo, no signals
    // CLOCAL ignores the modem control lines and CREAD enables the receiver.
    tio.c_cflag = CLOCAL | CREAD | CS8;   // 1 stop bit: CSTOPB clear
    // Any setting other than even or odd leaves parity off. The parity bit comes on top of the 8
    // data bits, and INPCK turns on the check of received bytes.
    if (setting == UART_PARITY_EVEN) {
        tio.c_cflag |= PARENB;
        tio.c_iflag |= INPCK;
    } else if (setting == UART_PARITY_ODD) {
        tio.c_cflag |= PARENB | PARODD;
        tio.c_iflag |= INPCK;
    }
    tio.c_cc[VMIN] = 0;    // a read returns at once with what is there
    tio.c_cc[VTIME] = 0;
    const speed_t sp = uart_speed(baudRate);
    cfsetispeed(&tio, sp);
    cfsetospeed(&tio, sp);
}

int uart_fd(int port) { return port_ok(port) ? am335x_uarts_fd[size_t(port)].load() : -1; }

// Opens the port if needed and configures it in either case, so a second call on an open port
// changes its rate or parity without reopening. Returns 0, -1 for a bad port or failed open, -2
// when the settings are refused.
int uart_open(int port, int baudRate, int setting)
{
    if (!port_ok(port)) return -1;
    int fd = am335x_uarts_fd[size_t(port)].load();
    if (fd < 0) {
        char dev[32];
        snprintf(dev, sizeof dev, "/dev/ttyAS%d", port);
        const std::string path = plat_path_str(dev);
        // No controlling terminal: a serial line must never deliver signals here.
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) {
            printf("inside open %s failed!\n", dev);
            fflush(stdout);
            return fd;
        }
        // Stored before set_port, because its failure path closes the descriptor through this
        // slot.
        am335x_uarts_fd[size_t(port)].store(fd);
    }
    return set_port(port, fd, baudRate, setting);
}

void uart_close(int port)
{
    if (port_ok(port)) close_port(port);
}

// Returns the bytes read, 0 when nothing is waiting, -1 for a bad argument or read error and -2
// for a closed port.
int uart_read(int port, uint8_t* data, int count)
{
    if (!port_ok(port)) return -1;
    if (data == nullptr) return -1;
    const int fd = am335x_uarts_fd[size_t(port)].load();
    if (fd < 0) return -2;
    if (count <= 0) return 0;
    // VMIN 0 / VTIME 0: the read returns at once with what is waiting.
    const ssize_t n = ::read(fd, data, size_t(count));
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    return int(n);
}

int uart_write(int port, const uint8_t* data, int count)
{
    if (!port_ok(port)) return -1;
    if (data == nullptr) return -1;
    const int fd = am335x_uarts_fd[size_t(port)].load();
    if (fd < 0) return -2;
    if (count <= 0) return 0;
    // A single write call: the result can be less than count, and sending the rest is left to the
    // caller.
    return int(::write(fd, data, size_t(count)));
}

// Waits up to 10 ms for input: 1 readable, 0 timed out, -1 bad port or failed select, -2 closed
// port.
int uart_select(int port)
{
    if (!port_ok(port)) return -1;
    const int fd = am335x_uarts_fd[size_t(port)].load();
    if (fd < 0) return -2;
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(fd, &rd);
    struct timeval tv = {0, 10000};   // 10 ms
    // The first argument is the highest descriptor plus one, not a count.
    const int r = select(fd + 1, &rd, nullptr, nullptr, &tv);
    if (r < 0) return -1;
    return r > 0 ? 1 : 0;
}

int uart_getchar2(int port, uint8_t* ch) { return uart_read(port, ch, 1); }

void uart_putchar2(int port, uint8_t ch) { uart_write(port, &ch, 1); }

void uart_puts(int port, const char* s)
{
    if (s == nullptr) return;
    // The length comes from strlen, so the terminating NUL is not sent.
    uart_write(port, reinterpret_cast<const uint8_t*>(s), int(strlen(s)));
}

int uart_getchar(int) { return 0; }
void uart_putchar(int, uint8_t) {}

void uart_set_console_port(int port) { g_console_port.store(port); }
int uart_get_console_port() { return g_console_port.load(); }

int uart_init()
{
    for (int i = 0; i < UART_CHANNEL_NUM; ++i) {
        const int port = UART_CHANNEL[i];
        // The console port keeps the settings it has, and port 1 is left to uart_test, which opens
        // it at 9600 with even parity. While the console port is -1, no valid port is skipped on
        // its account.
        if (port == g_console_port.load() || port == 1) continue;
        // The result is ignored, so one port that cannot be opened does not keep the others from
        // being tried.
        uart_open(port, 115200, UART_PARITY_NONE);
    }
    return 0;
}

int uart_exit()
{
    printf("uart_exit");
    fflush(stdout);
    for (int i = 0; i < UART_CHANNEL_NUM; ++i) {
        const int port = UART_CHANNEL[i];
        // The same two exceptions as in uart_init, so a console in use is not closed here.
        if (port == g_console_port.load() || port == 1) continue;
        uart_close(port);
    }
    return 0;
}

int uart_test()
{
    constexpr int port = 1;
    if (uart_open(port, 9600, UART_PARITY_EVEN) != 0) return -1;
    uart_puts(port, "uart test: hello\r\n");
    int idle = 0;
    int blocks = 0;
    uint8_t buf[256];
    // Ends after 500 idle rounds in a row. A quiet round waits 10 ms in uart_select, so that is
    // about 5 s of silence; errors count as idle too, so a failing port also ends the loop.
    while (idle < 500) {
        if (uart_select(port) != 1) {
            ++idle;
            continue;
        }
        const int n = uart_read(port, buf, int(sizeof buf));
        if (n <= 0) {
            ++idle;
            continue;
        }
        idle = 0;
        rt_printf("\nch_%d have select.", port);
        rt_printf("\nch_%d RECV num=%d:", port, n);
        for (int i = 0; i < n; ++i) rt_printf("%02x ", buf[i]);
        // blocks is raised before the test, so blocks 3, 6, 9 and so on are echoed.
        if (++blocks % 3 == 0) uart_write(port, buf, n);
    }
    return 0;
}
