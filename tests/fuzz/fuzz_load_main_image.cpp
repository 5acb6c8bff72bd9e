// The panel's station image ("/app/data/mainImage.lcd"): its head, background
// bitmap and switch records, then the background drawn as the main page does.
#include "fuzz_loader.h"
#include "hmi_page.h"
#include "lcd_comm.h"

FUZZ_LOADER(MAIN_IMAGE_FILE, 0, mainImage_Init(); mmd_draw_main_image(); mainimage_exit())
