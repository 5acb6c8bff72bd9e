// keyword.h — configuration keywords: a keyword written in front of a channel name
// in the equipment configuration gives the channel a special function. The table
// and the shown name without the keyword (shield_str) sit with the equipment
// configuration (equ_keyword.h); the scan applies the keyword functions and
// writes an explanation for the user ("/tmp/keyword.csv"); get_config exports the
// names of the resources and of the loaded point table as GBK CSV files under
// /tmp for the configuration tool. Main thread only.
//
// The door of app_public/get_keyword: this header is the folder's whole contract.
// It offers no other folder a call of its own today: the keyword table, the shown
// name without the keyword (shield_str) and the AC tele-signal marks are the
// equipment configuration's (app/frame, equ_keyword.h), included here because the
// scan works on them; the scan and the exports stay inside the folder.
#pragma once
#include <cstdint>

#include "equ_keyword.h"

