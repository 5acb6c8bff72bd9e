// tool_out.h — the tools' texts in a terminal window. The terminal's texts are
// GBK, and so is what the tools print of them (a refused setting's message,
// say). Where standard output or standard error is a terminal whose locale
// charset is another one, the tool's output there is carried over to that
// charset, as `make run`'s window does; output to a file or a pipe stays GBK,
// byte for byte. Called first thing in a tool's main, before any thread starts.
#pragma once

// Sets the locale from the environment and, for each of standard output and
// standard error that is a terminal of another charset, puts a converter in
// between; the converters are drained before the tool ends (on exit or a
// return from main).
void tool_out_locale(void);
