#pragma once
#include <string>

namespace kelthar {

// The folder of the running executable, with its trailing separator, as the process itself reports it (not
// the working directory nor argv[0]). Empty when the system cannot tell.
std::string programFolder();

}  // namespace kelthar
