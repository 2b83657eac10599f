#pragma once
// SIGUSR1 asks the program to open its files again at their paths (the log file and the call records, after
// logrotate has moved them). The handler only raises a generation number; each file compares it with the last
// one it acted on, on its own thread, the next time it writes (and the log file's thread every so often).
// With no file open, the signal does nothing at all: it never ends the program.
//
// The handler is installed as the very first thing the program does, so that the signal's default action
// (ending the process) never applies, not even in the first milliseconds of a start.
// Free functions: install on the main thread; reopenGeneration() on any thread.

namespace kelthar {

void installReopenSignal();
unsigned reopenGeneration();
// What the handler does, for tests.
void requestReopen();

}  // namespace kelthar
