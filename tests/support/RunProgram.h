#pragma once
// Runs the real executable offscreen, as operators run it, and collects what it wrote.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelthar::testing {

struct Result {
    int exitCode = -1;
    std::vector<std::string> out;  // standard output, time stamps replaced by <T>
    std::string err;               // standard error
    bool hung = false;             // still running at the time limit: killed (exitCode is then -1)
};

// The settings file a run of the program reads when its test names none (an empty one: every default).
inline constexpr const char* kTestRunSettingsFile = "/dev/null";

// What a run that had to be stopped ends with.
inline constexpr int kTimedOut = 124;

// `args` is appended to the command line as it stands (shell words). A run that lasts longer than
// `timeoutSeconds` is stopped (exit code kTimedOut), so that a hang fails the test rather than holding it.
// `env` holds shell assignments put before the program, e.g. "LC_ALL=pt_BR.UTF-8".
Result runProgram(const std::string& args, int timeoutSeconds = 600, const std::string& env = "");

// The environment prefix of a run with no display at all.
inline const std::string kNoDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM";
// The same with a copy of the executable in `folder`, which becomes the program's folder: what the test puts
// there (the announcement, say) is what the program finds beside it.
Result runProgramIn(const std::filesystem::path& folder, const std::string& args, int timeoutSeconds = 600);

// The real executable run while the test steers it: standard descriptors closed at launch, standard output
// left unread for a while, signals sent. Exit by a signal shows as the shell shows it, 128 + the signal.
class ProgramRun {
public:
    struct Launch {
        std::string args;         // shell words, as for runProgram
        std::vector<int> closed;  // standard descriptors (0, 1, 2) closed when the program starts
        std::string platform = "offscreen";
        std::string runAs = "";  // shell words that run the program as another user (setpriv ...), or empty
    };
    // `env`: NAME=VALUE assignments set for the program.
    explicit ProgramRun(const Launch& launch, const std::vector<std::string>& env = {});
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;
    ~ProgramRun();  // a program still running is killed

    // Collects what the program writes until `text` appears in its standard output or error, at most for
    // `limit`; with `readOut` false standard output is left unread meanwhile. True when it appeared.
    bool waitFor(std::string_view text, std::chrono::milliseconds limit, bool readOut = true);
    // Reads standard output until it holds `more` lines beyond those it held at the call, at most for `limit`:
    // so much more of the program's work, however slowly a loaded machine runs it. True when they came.
    bool waitForLines(std::size_t more, std::chrono::milliseconds limit);
    // Reads standard output until nothing more comes for `quiet` (the reader is back).
    void drainOut(std::chrono::milliseconds quiet);
    void signal(int number);
    // The program's process id (the shell is replaced by it).
    pid_t pid() const { return pid_; }
    // Where the program's descriptor `fd` leads now (/proc's link text), empty when it is not open.
    std::string descriptor(int fd) const;
    // Waits for the program to end, at most for `limit`, then reads what is left; a program still running
    // then is killed. With `readOut` false standard output is only read once the program has ended.
    Result finish(std::chrono::milliseconds limit, bool readOut = true);

private:
    // Reads what is there within `wait`; false when neither stream had anything, not even its end.
    bool readSome(std::chrono::milliseconds wait, bool readOut);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string outText_;
    std::string errText_;
};

// What a normal close writes for port `n` with the scripted component: the trace and the log lines.
std::vector<std::string> closeOfPort(const std::string& n);

// A temporary file of its own for each use (runs in parallel never share one), holding `text`, in the test
// process's scratch folder: removed, with whatever else the test put beside it, when the process ends.
std::string writeScript(const std::string& name, const std::string& text);

}  // namespace kelthar::testing
