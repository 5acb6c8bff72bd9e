// console_capture.h — collects what the console print ring sends, through the
// network sink the debug port uses, so a test can compare the exact text.
#pragma once
#include <string>

class ConsoleCapture {
public:
    ConsoleCapture();               // registers the sink and switches printing to it
    ~ConsoleCapture();              // back to standard output
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::string take();             // flushes the ring, returns and forgets the text so far
};
