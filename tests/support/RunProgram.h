#pragma once
// Runs the real executable offscreen, as operators run it, and collects what it wrote.
#include <string>
#include <vector>

namespace kelthar::testing {

struct Result {
    int exitCode = -1;
    std::vector<std::string> out;  // standard output, time stamps replaced by <T>
    std::string err;               // standard error
};

// `args` is appended to the command line as it stands (shell words). A run that lasts longer than
// `timeoutSeconds` is stopped (exit code 124), so that a hang fails the test rather than holding it.
Result runProgram(const std::string& args, int timeoutSeconds = 600);

// A temporary file of its own for each use (runs in parallel never share one), holding `text`.
std::string writeScript(const std::string& name, const std::string& text);

}  // namespace kelthar::testing
