// gx21m15.h — board temperature from the GX21M15 sensor's hwmon attribute.
// Opened, read and closed on every call; any thread may call it.
#pragma once

// Degrees Celsius (the file holds millidegrees as decimal text, at most 8 bytes
// read); 0.0 when the file cannot be opened or holds nothing.
float gx21m15_get_temp();
