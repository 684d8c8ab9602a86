// Helpers of the commands, on their own for the tests.
#ifndef COMMAND_H
#define COMMAND_H

#include "pmwin.h"

// The argument of a Multiply copy for a frame whose client is clientCy high.
void multiplyArgs(const SWP *frame, LONG clientCy, char *out, size_t size);
// Starts a program with one argument, no shell; 0 or the system's error.
int startCopy(const char *path, const char *arg);
// True when a comment is too long for the message box.
int commentNeedsViewer(const char *text);

#endif
