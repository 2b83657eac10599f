// The examples of the README and the docs run as written. Every fenced block is of a known kind:
// - `sh`: run by bash from the source folder (the build folder put where the text says `./build/`), and must
//   end with 0; the set-up block (install, build, test) is what CI itself runs, so it is checked against
//   .ci/run instead of being run again;
// - `scenario`: must be, byte for byte, one of the shipped example scenarios (which the `sh` blocks and the
//   scenario tests run);
// - `logrotate`: must be, byte for byte, the package's logrotate file (which the package test has logrotate
//   read);
// - no kind, or `console`, `text`, `ini`: text that is not meant to run here (a synopsis, a configuration
//   fragment, commands that need a DAHDI card or module).
// The manual page's examples run too, as written, with the build's program for `kelthar` and folders of the
// test's own for the system's. The screenshot script is run too, into a file of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "tests/support/RunProgram.h"
#include "tests/support/ScratchFolder.h"

namespace kelthar::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = KELTHAR_SOURCE_DIR;

struct Block {
    std::string kind;  // the fence's info string
    std::string text;
    int line = 0;  // of the opening fence
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<Block> fencedBlocks(const fs::path& markdown) {
    std::vector<Block> blocks;
    std::istringstream in(readFile(markdown));
    std::optional<Block> open;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.rfind("```", 0) == 0) {
            if (open) {
                blocks.push_back(*open);
                open.reset();
            } else {
                open = Block{line.substr(3), "", number};
            }
        } else if (open) {
            open->text += line + "\n";
        }
    }
    EXPECT_FALSE(open) << markdown << ": a block opened at line " << open->line << " is never closed";
    return blocks;
}

std::vector<fs::path> documents() {
    std::vector<fs::path> docs{kSource / "README.md", kSource / "platform/sim/Scenarios.md"};
    for (const auto& entry : fs::directory_iterator(kSource / "docs"))
        if (entry.path().extension() == ".md") docs.push_back(entry.path());
    return docs;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

struct ShellRun {
    int exitCode = -1;
    std::string output;  // standard output and error together
};

// Runs `script` with bash from the source folder, at most `seconds` long. What the examples make with mktemp
// goes to the test's scratch folder.
ShellRun runShell(const std::string& script, int seconds) {
    const std::string file = writeScript("example", "set -e -o pipefail\n" + script);
    const std::string command = "cd '" + kSource.string() + "' && TMPDIR='" + processScratch().string() +
                                "' QT_QPA_PLATFORM=offscreen timeout -k 10 " + std::to_string(seconds) + " bash " +
                                file + " 2>&1";
    ShellRun run;
    std::FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 65536> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        run.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    fs::remove(file);
    return run;
}

// The kinds of block that are shown, never run: a terminal session or text on a machine with hardware, a
// configuration file.
const std::set<std::string> kShownOnly{"console", "text", "ini"};

bool isSetUp(const Block& block) {
    return block.text.rfind("./tools/install-deps.sh", 0) == 0;
}

TEST(Documentation, EveryExampleRunsAsWritten) {
    const std::string build = fs::path(KELTHAR_EXE).parent_path().string() + "/";
    int ran = 0;
    for (const fs::path& doc : documents()) {
        for (const Block& block : fencedBlocks(doc)) {
            const std::string where = doc.string() + ":" + std::to_string(block.line);
            if (block.kind.empty() || kShownOnly.contains(block.kind)) continue;
            if (block.kind == "scenario") {
                bool shipped = false;
                for (const auto& entry : fs::directory_iterator(kSource / "platform/sim/examples"))
                    shipped = shipped || readFile(entry.path()) == block.text;
                EXPECT_TRUE(shipped) << where << ": the scenario is not one of platform/sim/examples";
            } else if (block.kind == "logrotate") {
                EXPECT_EQ(block.text, readFile(kSource / "packaging/kelthar.logrotate"))
                    << where << ": not the package's logrotate file";
            } else if (block.kind == "sh") {
                if (isSetUp(block)) continue;  // see the next test
                const ShellRun run = runShell(replaceAll(block.text, "./build/", build), 300);
                EXPECT_EQ(run.exitCode, 0) << where << ":\n" << block.text << "---\n" << run.output;
                ++ran;
            } else {
                ADD_FAILURE() << where << ": a block of unknown kind '" << block.kind << "'";
            }
        }
    }
    EXPECT_GT(ran, 0) << "no example found: the documents moved?";
}

// The examples of the manual page's EXEMPLOS: each indented block, its lines joined by scdoc's `++`.
std::vector<std::string> manPageExamples() {
    std::istringstream in(readFile(kSource / "packaging/kelthar.1.scd"));
    std::vector<std::string> examples;
    bool inExamples = false, continued = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# ", 0) == 0) inExamples = line == "# EXEMPLOS";
        if (!inExamples) continue;
        const bool indented = !line.empty() && line[0] == '\t';
        if (!indented && !continued) continue;
        const std::string text = indented ? line.substr(1) : line;
        if (continued)
            examples.back() += text;
        else
            examples.push_back(text);
        continued = text.size() >= 2 && text.compare(text.size() - 2, 2, "++") == 0;
        if (continued) examples.back().replace(examples.back().size() - 2, 2, "\n");
    }
    return examples;
}

// Each example of the manual page, in order, in one shell: one that is still running after 10 s serves until
// stopped (as a relay does) and stays up for the examples after it (--status finds it); at the end each of
// those is asked to end and must end with 0.
TEST(Documentation, ManPageExamplesRunAsWritten) {
    const std::vector<std::string> examples = manPageExamples();
    ASSERT_GE(examples.size(), 3u) << "no examples found: the page moved?";
    const fs::path work = fs::path(writeScript("man-examples", "")).string() + ".d";
    fs::create_directories(work / "run");
    fs::permissions(work / "run", fs::perms::owner_all);
    std::string driver = "serving=''\n";
    for (std::size_t i = 0; i < examples.size(); ++i) {
        std::string example = examples[i];
        example = replaceAll(example, "/usr/share/doc/kelthar/examples/", (kSource / "platform/sim/examples/").string());
        example = replaceAll(example, "/var/log/kelthar", (work / "var-log-kelthar").string());
        // `kelthar` as a command: at the start of a line.
        if (example.rfind("kelthar ", 0) == 0) example.replace(0, 7, KELTHAR_EXE);
        example = replaceAll(example, "\nkelthar ", std::string("\n") + KELTHAR_EXE + " ");
        const std::string file = (work / ("example-" + std::to_string(i) + ".sh")).string();
        std::ofstream(file) << "set -e\n" << example << "\n";
        driver += "bash " + file + " > " + file + ".out 2>&1 & pid=$!\n"
                  "for i in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done\n"
                  "if kill -0 $pid 2>/dev/null; then serving=\"$serving $pid\"; else\n"
                  "  wait $pid || { echo \"example " + std::to_string(i + 1) + " ended with $?:\"; cat " + file +
                  "; cat " + file + ".out; exit 1; }\nfi\n";
    }
    driver += "for pid in $serving; do pkill -TERM -P $pid; wait $pid || { echo \"a serving example ended with "
              "$?\"; exit 1; }; done\n";
    const ShellRun run = runShell("export XDG_RUNTIME_DIR=" + (work / "run").string() + "\nset +e\n" + driver, 300);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The by-hand run wrote its two files where the page says.
    EXPECT_TRUE(fs::exists(work / "var-log-kelthar/kelthar.log"));
    EXPECT_EQ(readFile(work / "var-log-kelthar/chamadas.csv").rfind("start,answer,end,", 0), 0u);
    fs::remove_all(work);
}

// CI runs the README's test command on a clean clone, so that command is what the README promises.
TEST(Documentation, CiRunsTheReadmesTestCommand) {
    std::vector<std::string> setUps;
    for (const Block& block : fencedBlocks(kSource / "README.md"))
        if (block.kind == "sh" && isSetUp(block)) setUps.push_back(block.text);
    ASSERT_EQ(setUps.size(), 2u) << "the README starts with the two set-up commands: run it, and test it";
    EXPECT_THAT(readFile(kSource / ".ci/run"), ::testing::HasSubstr(setUps[1]));
}

// The screenshot script works on a machine set up by the install script; its picture goes to the test's
// own file and has the size of the one in the docs.
TEST(Documentation, ScreenshotScriptTakesTheWindow) {
    const std::string picture = writeScript("screenshot", "") + ".png";
    // Under the address sanitizer, Qt's X11 keyboard library hands strndup a buffer with no terminator, which
    // strict string checks take for an overflow; every other test keeps them for the program's own code.
    const ShellRun run =
        runShell("ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:strict_string_checks=0\" docs/screenshot.sh '" +
                     fs::path(KELTHAR_EXE).parent_path().string() + "' '" + picture + "'",
                 120);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto size = [](const std::string& png) {
        // The signature, IHDR's length and type, the width, the height.
        const std::string head = readFile(png).substr(0, 24);
        return head.size() == 24 ? head.substr(16) : std::string();
    };
    EXPECT_FALSE(size(picture).empty());
    EXPECT_EQ(size(picture), size((kSource / "docs/screenshot.png").string()));
    fs::remove(picture);
}

}  // namespace
}  // namespace kelthar::testing
