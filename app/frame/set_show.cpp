// set_show.cpp — the setting rows the panel shows (see header).
#include "set_show.h"

#include <cstring>

uint8_t bSwSetMenuShow[165];
uint8_t bPubSetMenuShow[41];
uint8_t bParaSetMenuShow[127];
uint8_t bCstSetMenuShow[78];

namespace {

// Every row shown from the start (before any init code reads the arrays).
const int g_menu_show_init = [] {
    std::memset(bSwSetMenuShow, 1, sizeof bSwSetMenuShow);
    std::memset(bPubSetMenuShow, 1, sizeof bPubSetMenuShow);
    std::memset(bParaSetMenuShow, 1, sizeof bParaSetMenuShow);
    std::memset(bCstSetMenuShow, 1, sizeof bCstSetMenuShow);
    return 0;
}();

}  // namespace
