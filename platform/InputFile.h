#pragma once
// Reads a whole input file (a component script, a scenario) into memory, once, and refuses what could never
// be read whole: anything but a regular file (a folder, a FIFO, a device such as /dev/zero) and files past
// a size limit. Opening never waits: a FIFO with no writer is refused at once, not waited on.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelthar::platform {

class InputFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file's bytes, as they are. `what` names the file's kind in messages ("o roteiro", "o cenário"); every
// message starts with the path. Throws InputFileError.
std::string readInputFile(const std::string& path, std::size_t limit, std::string_view what);

// "4 MiB" for 4 << 20: how a limit is shown in messages.
std::string sizeText(std::size_t bytes);

}  // namespace kelthar::platform
