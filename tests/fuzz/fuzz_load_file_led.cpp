// The LED configuration file.
#include "fuzz_loader.h"
#include "led.h"

FUZZ_LOADER("/app/data/file_led.bin", SIG_FILE_LED, _led_readfile())
