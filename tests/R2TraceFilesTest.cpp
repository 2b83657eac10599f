// The R2 trace files: a card's trace note becomes one file named by the call's start, port and id, each line
// timed from its age; disk use stays within the limits, and the folder's other files and links are left alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/R2TraceFiles.h"
#include "telephony/LineNotes.h"
#include "telephony/Log.h"
#include "telephony/TextCodec.h"
#include "tests/support/ScratchFolder.h"

namespace kelthar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The log handed to `attach()`. It keeps each text in arrival order and ignores the number that
// comes with it.
class Lines : public telephony::Log {
public:
    void GravaLog(std::int32_t, std::string_view text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
};

// Builds the event a card would report: the port first, then the trace widened to UTF-16. Each
// line of `trace` is an age in milliseconds, a tab and the text.
telephony::Event traceNote(std::int16_t port, const std::string& trace) {
    return telephony::Event{static_cast<std::int16_t>(telephony::LineNote::CallTrace), 2,
                            {port, telephony::toWide(trace)}};
}

// 2026-12-16 14:07:10 in a zone three hours behind UTC.
Instant fixedNow() {
    Instant t;
    // `at` is in UTC, so 17:07:10 with the -3h offset gives the local 14:07:10 that file names and
    // lines are checked against.
    t.at = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + 17h + 7min + 10s;
    t.utcOffset = -3h;
    return t;
}

// A file that cannot be opened reads as an empty string, so a missing trace shows up as a failed
// comparison and not as an exception.
std::string read(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A set, because directory iteration has no fixed order. Links and folders are listed too, so a
// stray entry of whatever kind fails an exact comparison.
std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
    return found;
}

class R2TraceFilesTest : public ::testing::Test {
protected:
    // Gives back a writer already attached to the log and to the id lookup. The lookup reads
    // `ids_` when it is called, and a port with no entry yields an empty id, which stands for a
    // call without a record.
    std::unique_ptr<R2TraceFiles> open(R2TraceFiles::Limits limits = {}) {
        auto traces = std::make_unique<R2TraceFiles>(folder_.string(), limits, fixedNow);
        traces->attach(log_, [this](std::int16_t port) { return ids_[port]; });
        return traces;
    }

    // Must stay above `folder_`: members are initialised in declaration order, and `folder_` takes
    // its path from this one.
    const ScratchFolder scratch_{"traces"};
    const fs::path folder_ = scratch_.path();
    Lines log_;
    std::map<std::int16_t, std::string> ids_;
};

TEST_F(R2TraceFilesTest, ANoteBecomesAFileNamedByItsStartPortAndCallWithEachLineTimed) {
    ids_[35] = "1797430000-7";
    auto traces = open();
    // Ages count back from 14:07:10.000: 1500 ms gives 14:07:08.500, 1480 gives 14:07:08.520 and 0
    // gives 14:07:10.000. The first line's time also names the file, while the heading shows it
    // without milliseconds.
    traces->observe(traceNote(35, "1500\tCAS Tx >> [SEIZE] 0x00\n1480\tCAS Rx << [SEIZE ACK] 0x0C\n"
                                  "0\tCall ended\n"));
    traces->observe(telephony::Event{static_cast<std::int16_t>(telephony::LineNote::CallDropped), 2,
                                     {std::int16_t{35}, std::u16string(u"x")}});  // not a trace: no file
    // The checks look at the folder only after `close()`, when they expect the traces to be
    // complete on disk.
    traces->close();
    const std::string name = "20261216-140708.500-porta35-1797430000-7.txt";
    ASSERT_EQ(names(folder_), std::set<std::string>{name});
    EXPECT_EQ(read(folder_ / name),
              "# Rastro R2 da porta 35 (PABX), chamada 1797430000-7, início 2026-12-16T14:07:08-03:00\n"
              "14:07:08.500 CAS Tx >> [SEIZE] 0x00\n"
              "14:07:08.520 CAS Rx << [SEIZE ACK] 0x0C\n"
              "14:07:10.000 Call ended\n");
    // An exact comparison, mode 0640: a single extra bit, such as read for others, fails it.
    EXPECT_EQ(fs::status(folder_ / name).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(R2TraceFilesTest, WithoutACallRecordTheTracesNumberTheirCalls) {
    auto traces = open();
    traces->observe(traceNote(5, "10\tCall ended\n"));
    traces->observe(traceNote(5, "0\tCall ended\n"));
    traces->close();
    // With no record id, the id is the clock's whole seconds since the epoch plus a counter. Here
    // that is 1797440830, so the two calls end in `1797440830-t1` and `1797440830-t2`, though both
    // are on port 5.
    const std::string run = std::to_string(
        std::chrono::floor<std::chrono::seconds>(fixedNow().at).time_since_epoch().count());
    EXPECT_EQ(names(folder_), (std::set<std::string>{"20261216-140709.990-porta05-" + run + "-t1.txt",
                                                     "20261216-140710.000-porta05-" + run + "-t2.txt"}));
}

// Past either limit the oldest traces go, those of earlier runs included; nothing else in the folder is touched.
struct LimitCase {
    // Also becomes the suffix of the generated test's name, so it must be unique and hold only
    // letters, digits or underscores.
    const char* name;
    // In the cases below the first value bounds the number of traces and the second their total
    // bytes.
    R2TraceFiles::Limits limits;
    std::set<std::string> kept;  // of the traces, besides the folder's own files
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the struct's raw bytes.
void PrintTo(const LimitCase& c, std::ostream* out) {
    *out << c.name;
}

// Uses `WithParamInterface` and not `TestWithParam`, since the fixture already derives from `Test`
// and a second `Test` base would make the class ambiguous.
class R2TraceLimitsTest : public R2TraceFilesTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(R2TraceLimitsTest, TheOldestTracesGo) {
    // An earlier run's trace (100 bytes), and files that are not traces.
    std::ofstream(folder_ / "20251201-080000.000-porta01-1700000000-1.txt") << std::string(99, 'x') << "\n";
    // These two must survive every case. The `.txt.gz` name below equals a trace's name up to its
    // last extension, so matching only the start of a name would delete it.
    std::ofstream(folder_ / "LEIA-ME.txt") << "notas do operador\n";
    std::ofstream(folder_ / "20251201-080000.000-porta01-1700000000-1.txt.gz") << "antigo\n";
    ids_[1] = "a";
    ids_[2] = "b";
    auto traces = open(GetParam().limits);
    traces->observe(traceNote(1, "20\tCall ended\n"));  // 14:07:09.980, about 100 bytes
    traces->observe(traceNote(2, "10\tCall ended\n"));  // 14:07:09.990
    traces->close();
    std::set<std::string> expected = GetParam().kept;
    // Added to a copy, because `GetParam()` returns a const reference shared with the suite.
    expected.insert({"LEIA-ME.txt", "20251201-080000.000-porta01-1700000000-1.txt.gz"});
    EXPECT_EQ(names(folder_), expected);
}

// The folder sees three traces of about 100 bytes each. A 250-byte limit is passed at about 300,
// and dropping the oldest leaves about 200. With one file allowed, this run's own first trace goes
// as well.
INSTANTIATE_TEST_SUITE_P(
    Limits, R2TraceLimitsTest,
    ::testing::Values(
        LimitCase{"WithinBoth", {},
                  {"20251201-080000.000-porta01-1700000000-1.txt", "20261216-140709.980-porta01-a.txt",
                   "20261216-140709.990-porta02-b.txt"}},
        LimitCase{"TwoFiles", {2, 1 << 20, 1 << 20},
                  {"20261216-140709.980-porta01-a.txt", "20261216-140709.990-porta02-b.txt"}},
        LimitCase{"OneFile", {1, 1 << 20, 1 << 20}, {"20261216-140709.990-porta02-b.txt"}},
        LimitCase{"BytesForTheNewestTwo", {100, 250, 1 << 20},
                  {"20261216-140709.980-porta01-a.txt", "20261216-140709.990-porta02-b.txt"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(R2TraceFilesTest, ALinkOrAFileAtATracesNameIsNeverWrittenThrough) {
    const fs::path elsewhere = folder_ / "outro";
    std::ofstream(elsewhere) << "intacto\n";
    const std::string name = "20261216-140710.000-porta07-c";
    // The link sits at exactly the name the next trace would take. Opening that path plainly would
    // follow it and overwrite `outro`; instead the trace goes to the same name with `-2` added.
    fs::create_symlink(elsewhere, folder_ / (name + ".txt"));
    ids_[7] = "c";
    auto traces = open();
    traces->observe(traceNote(7, "0\tCall ended\n"));
    traces->close();
    EXPECT_EQ(read(elsewhere), "intacto\n");
    EXPECT_NE(read(folder_ / (name + "-2.txt")).find("Call ended"), std::string::npos);
}

TEST_F(R2TraceFilesTest, AFolderThatCannotBeUsedIsAStartFailure) {
    std::ofstream(folder_ / "arquivo") << "não é pasta\n";
    try {
        // The constructor itself must throw, before anything is attached or observed, so a bad
        // folder is known at start and not at the first call.
        R2TraceFiles traces((folder_ / "arquivo").string(), {}, fixedNow);
        FAIL() << "a file taken for the folder";
    } catch (const std::runtime_error& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "Não foi possível usar a pasta do rastro R2 " + (folder_ / "arquivo").string() + ": Not a directory");
    }
    // A folder that does not exist yet is made.
    R2TraceFiles made((folder_ / "nova").string(), {}, fixedNow);
    // Checked with no `attach()` or note, so it is the constructor that makes the folder.
    EXPECT_TRUE(fs::is_directory(folder_ / "nova"));
}

}  // namespace
}  // namespace kelthar::testing
