#pragma once
// Descriptors 0, 1 and 2 must be open before the program opens anything else. A program started with one of
// them closed (`>&-`, `2>&-`, a service manager's bare environment) would otherwise get its next file, socket
// or display connection on that number, and the log lines or warnings meant for standard output or error
// would be written into it. Called first thing in main, before any thread exists.
namespace kelthar {

// Opens /dev/null on each of 0, 1 and 2 that is closed (read-only on 0, write-only on 1 and 2). Returns
// false when one could not be opened; the program goes on regardless.
bool openStandardDescriptors();

}  // namespace kelthar
