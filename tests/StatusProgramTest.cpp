// `kelthar --status` against real programs: a headless simulator with calls up and an alarm on, programs that
// hang, end or never existed, a client that never reads, and a program that cannot make its socket. Each test
// has a runtime folder of its own (XDG_RUNTIME_DIR), so that the many programs the suite runs at once never
// meet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/StatusQuery.h"
#include "tests/support/RunProgram.h"
#include "tests/support/ScratchFolder.h"

namespace kelthar::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A runtime folder of the test's own, removed with it.
class RuntimeFolder {
public:
    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path sockets() const { return folder_ / "kelthar"; }
    std::string assignment() const { return "XDG_RUNTIME_DIR=" + folder_.string(); }

private:
    ScratchFolder folder_{"run"};
};

Result status(const RuntimeFolder& folder, int timeoutSeconds = 60) {
    return runProgram("--status", timeoutSeconds, kNoDisplay + " " + folder.assignment());
}

// A headless program on the simulated card, in real time, with the given scenario (none: quiet far ends).
ProgramRun::Launch headless(const std::string& component = "sim") {
    ProgramRun::Launch launch;
    launch.args = "--headless --component " + component;
    return launch;
}

// The table's row of `port`: its cells, split where two or more blanks stand.
std::vector<std::string> rowOf(const std::vector<std::string>& out, int port) {
    const std::regex start("^ *" + std::to_string(port) + "  ");
    const std::regex gap(" {2,}");
    for (const auto& line : out) {
        if (!std::regex_search(line, start)) continue;
        const std::string trimmed = line.substr(line.find_first_not_of(' '));
        return {std::sregex_token_iterator(trimmed.begin(), trimmed.end(), gap, -1), {}};
    }
    return {};
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(StatusCommand, WithNoProgramRunningSaysSoAndEndsWith2) {
    RuntimeFolder folder;
    const Result r = status(folder);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_THAT(r.err, HasSubstr("kelthar: nenhum programa Kelthar em execução"));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST(StatusCommand, ShowsTheCallsInProgressAndTheAlarmOfARunningSimulator) {
    RuntimeFolder folder;
    const std::string scenario = writeScript("status-cenario", R"(pabx 2000 atende toques 1
rede padrao atende toques 1
em 200ms rede 5 chama 2000 de 1133334444
em 200ms pabx 40 chama 1133335555 de 2001
em 500ms alarme 1 remoto ativa
)");
    ProgramRun program(headless("sim:" + scenario), {folder.assignment()});
    ASSERT_TRUE(program.waitFor("(Porta 35) - OnAfterMakeCall -> Ligação Atendida.", 90s));
    ASSERT_TRUE(program.waitFor("(Porta 10) - R2--------------- - 5", 30s));
    ASSERT_TRUE(program.waitFor("Placa 1 ->Alarme remoto ON", 30s));

    // A span in alarm: a warning.
    const Result r = status(folder);
    ASSERT_EQ(r.exitCode, 1) << r.err;
    ASSERT_GE(r.out.size(), 2u);
    EXPECT_EQ(r.out[0], "Kelthar — processo " + std::to_string(program.pid()) + ", componente sim:" + scenario);
    EXPECT_THAT(r.out[1], ::testing::MatchesRegex("Em [0-9-]+ [0-9:]+, ativo há [0-9:]+ — saúde: degradado "
                                                  "\\(Span 1 em alarme\\)"));
    using Cells = std::vector<std::string>;
    const auto cells = [&](int port, std::initializer_list<std::size_t> columns) {
        const Cells row = rowOf(r.out, port);
        Cells picked;
        for (const std::size_t c : columns) picked.push_back(c < row.size() ? row[c] : "?");
        return picked;
    };
    // State, E1 thread, pass-through flag, line signals received and sent (by the card's own R2 handling
    // too), numbers, bridge partner.
    EXPECT_EQ(cells(5, {1, 2, 3, 6, 7, 8, 9}),
              (Cells{"em conversação", "sim", "não", "0101 atendimento", "1133334444", "2000", "35"}));
    EXPECT_EQ(cells(35, {1, 2, 3, 5, 6, 7, 8, 9}), (Cells{"em conversação", "sim", "não", "0101 atendimento",
                                                         "0001 ocupação", "1133334444", "2000", "5"}));
    EXPECT_EQ(cells(40, {1, 2, 3, 5, 6, 9}),
              (Cells{"passagem R2", "não", "sim", "0001 ocupação", "0101 atendimento", "10"}));
    EXPECT_EQ(cells(10, {1, 2, 3, 5, 6, 9}),
              (Cells{"passagem R2", "não", "sim", "0101 atendimento", "0001 ocupação", "40"}));
    EXPECT_EQ(cells(6, {5, 6}), (Cells{"-", "1001 livre"}));
    EXPECT_EQ(cells(6, {1, 2, 3, 9}), (Cells{"livre", "sim", "não", "-"}));
    EXPECT_TRUE(has(r.out, "Span 1 (portas 1-30), alarmes: Alarme remoto")) << r.out.size();
    EXPECT_TRUE(has(r.out, "Span 2 (portas 31-60), alarmes: nenhum"));

    // A normal close takes the socket away with the program.
    program.signal(SIGTERM);
    const Result end = program.finish(30s);
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(end.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(folder.sockets()));
    std::filesystem::remove(scenario);
}

// A socket file bound by no one, named for a process that has ended.
void leaveStaleSocket(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    ::close(fd);
}

pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// Connects to the socket and never reads.
int connectWithoutReading(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? fd : -1;
}

TEST(StatusCommand, AsksEveryProgramRemovesStaleSocketsAndTimesOutOnAHungOne) {
    RuntimeFolder folder;
    ProgramRun first(headless(), {folder.assignment()});
    ProgramRun second(headless(), {folder.assignment()});
    const auto socketOf = [&](const ProgramRun& p) {
        return folder.sockets() / (std::to_string(p.pid()) + ".sock");
    };
    for (ProgramRun* p : {&first, &second}) {
        ASSERT_TRUE(p->waitFor("Número Total de Portas: 60", 60s));
        for (int i = 0; i < 500 && !std::filesystem::exists(socketOf(*p)); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(std::filesystem::exists(socketOf(*p)));
    }
    const std::filesystem::path stale = folder.sockets() / (std::to_string(endedProcess()) + ".sock");
    leaveStaleSocket(stale);
    const int idle = connectWithoutReading(socketOf(first));
    ASSERT_GE(idle, 0);

    const Result both = status(folder);
    EXPECT_EQ(both.exitCode, 0) << both.err;
    const auto headings = std::count_if(both.out.begin(), both.out.end(),
                                        [](const std::string& l) { return l.starts_with("Kelthar — processo "); });
    EXPECT_EQ(headings, 2);
    EXPECT_TRUE(has(both.out, "Kelthar — processo " + std::to_string(first.pid()) + ", componente sim"));
    EXPECT_TRUE(has(both.out, "Kelthar — processo " + std::to_string(second.pid()) + ", componente sim"));
    EXPECT_FALSE(std::filesystem::exists(stale));

    // A program whose event loop does not run: --status says so in time, and still shows the other.
    second.signal(SIGSTOP);
    const auto start = std::chrono::steady_clock::now();
    const Result hung = status(folder);
    const auto took = std::chrono::steady_clock::now() - start;
    second.signal(SIGCONT);
    EXPECT_EQ(hung.exitCode, 2);
    EXPECT_THAT(hung.err, HasSubstr("kelthar: o programa " + std::to_string(second.pid()) + " não respondeu em"));
    EXPECT_TRUE(has(hung.out, "Kelthar — processo " + std::to_string(first.pid()) + ", componente sim"));
    EXPECT_LT(took, 20s);

    // The client that never read held nothing up: the programs still answer and still close normally.
    EXPECT_EQ(status(folder).exitCode, 0);
    ::close(idle);
    for (ProgramRun* p : {&first, &second}) {
        p->signal(SIGTERM);
        const Result end = p->finish(30s);
        EXPECT_EQ(end.exitCode, 0);
        EXPECT_EQ(end.err, "");
    }
    const Result none = status(folder);
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_THAT(none.err, HasSubstr("nenhum programa Kelthar em execução"));
}

// A runtime folder that cannot be used (here its kelthar folder is a symbolic link): one line on standard
// error, and the relay and its log go on exactly as without --status.
TEST(StatusCommand, AFolderThatCannotBeUsedIsSaidOnceAndTheLogIsUnchanged) {
    RuntimeFolder bad;
    RuntimeFolder good;
    std::filesystem::create_directory_symlink(good.path(), bad.sockets());
    const std::string script = writeScript("status-roteiro", "bnumber 5 \"2000\"\nevent OnE1StateChange 5 4109\n"
                                                             "event OnRingDetected 5\nclose\n");
    const auto run = [&](const RuntimeFolder& folder) {
        return runProgram("--headless --component script:" + script, 60, kNoDisplay + " " + folder.assignment());
    };
    const Result refused = run(bad);
    const Result normal = run(good);
    EXPECT_EQ(refused.exitCode, 0);
    EXPECT_EQ(refused.out, normal.out);
    EXPECT_EQ(normal.err, "");
    EXPECT_EQ(refused.err, "kelthar: o estado das portas não estará disponível para --status: " +
                               bad.sockets().string() + " é um link simbólico\n");
    const Result asked = status(bad);
    EXPECT_EQ(asked.exitCode, 2);
    EXPECT_THAT(asked.err, HasSubstr("é um link simbólico"));
    std::filesystem::remove(script);
}

}  // namespace
}  // namespace kelthar::testing

namespace kelthar::testing {
namespace {

struct HealthRun {
    const char* name;
    std::string component;  // with its script or spans
    std::string ready;      // the log line after which the program has started
    int exitCode;
    const char* health;
    int usable;
    bool libraryStarted;
};

void PrintTo(const HealthRun& c, std::ostream* out) {
    *out << c.name;
}

class StatusJson : public ::testing::TestWithParam<HealthRun> {};

// --status --json against real programs: one document per program, on one line, whose health and counts
// monitoring reads, and the exit code a monitoring plugin reads.
TEST_P(StatusJson, GivesTheHealthAndItsExitCode) {
    const HealthRun& c = GetParam();
    if (c.component.starts_with("dahdi") && std::filesystem::exists("/dev/dahdi/ctl"))
        GTEST_SKIP() << "DAHDI is loaded here";
    RuntimeFolder folder;
    std::string script;
    std::string component = c.component;
    if (component.starts_with("script:")) {
        script = writeScript("status-json", component.substr(7));
        component = "script:" + script;
    }
    ProgramRun program(headless(component), {folder.assignment()});
    ASSERT_TRUE(program.waitFor(c.ready, 60s));
    const Result r = runProgram("--status --json", 60, kNoDisplay + " " + folder.assignment());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    ASSERT_EQ(r.out.size(), 1u) << r.err;
    QJsonParseError error{};
    const QJsonObject doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out[0]), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out[0];
    EXPECT_EQ(doc["schema"].toInt(), 1);
    EXPECT_EQ(doc["pid"].toInteger(), program.pid());
    EXPECT_EQ(doc["health"].toString().toStdString(), c.health);
    EXPECT_EQ(doc["exit_code"].toInt(), c.exitCode);
    EXPECT_EQ(doc["ports_usable"].toInt(), c.usable);
    EXPECT_EQ(doc["ports_unusable"].toInt(), 60 - c.usable);
    EXPECT_EQ(doc["library_started"].toBool(), c.libraryStarted);
    EXPECT_TRUE(QDateTime::fromString(doc["time"].toString(), Qt::ISODate).isValid()) << r.out[0];
    const QJsonArray ports = doc["ports"].toArray();
    ASSERT_EQ(ports.size(), 60);
    int unusable = 0;
    for (const auto& port : ports) unusable += port.toObject()["state"].toString() == "unusable" ? 1 : 0;
    EXPECT_EQ(unusable, 60 - c.usable);
    EXPECT_EQ(doc["spans"].toArray().size(), 2);
    program.signal(SIGTERM);
    EXPECT_EQ(program.finish(30s).exitCode, 0);
    if (!script.empty()) std::filesystem::remove(script);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, StatusJson,
    ::testing::Values(HealthRun{"AllWell", "sim", "Número Total de Portas: 60", 0, "ok", 60, true},
                      HealthRun{"OneThreadRefused", "script:result CreateE1Thread 7 5\nwait 60000\n",
                                "(Porta 7) - CreateE1Thread - ", 1, "warning", 59, true},
                      HealthRun{"NoDriver", "dahdi:9,10", "Nenhuma porta utilizável: a biblioteca não foi iniciada",
                                2, "critical", 0, false}),
    [](const ::testing::TestParamInfo<HealthRun>& info) { return std::string(info.param.name); });

// A program whose queue of connections is full (its loop held, every place taken): --status keeps trying
// until its limit and says what happened, instead of giving up at once.
TEST(StatusCommand, AFullQueueIsWaitedForAndSaidAsSuch) {
    RuntimeFolder folder;
    ProgramRun program(headless(), {folder.assignment()});
    ASSERT_TRUE(program.waitFor("Número Total de Portas: 60", 60s));
    const auto socket = folder.sockets() / (std::to_string(program.pid()) + ".sock");
    for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(10ms);
    program.signal(SIGSTOP);
    std::vector<int> held;
    for (int i = 0; i < 100'000; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            break;
        }
        held.push_back(fd);
    }
    const auto start = std::chrono::steady_clock::now();
    const Result full = status(folder);
    const auto took = std::chrono::steady_clock::now() - start;
    for (const int fd : held) ::close(fd);
    program.signal(SIGCONT);
    EXPECT_EQ(full.exitCode, 2);
    EXPECT_THAT(full.err, HasSubstr("kelthar: o programa " + std::to_string(program.pid()) +
                                    " não aceitou a conexão em 5 s"));
    EXPECT_GE(took, 4s);
    program.signal(SIGTERM);
    EXPECT_EQ(program.finish(30s).exitCode, 0);
}

}  // namespace
}  // namespace kelthar::testing

namespace kelthar::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr uid_t kNobody = 65534;

// A scratch folder that another user (nobody) owns, removed with the test.
class OthersFolder : public ScratchFolder {
public:
    OthersFolder() : ScratchFolder("others") {}
    // Makes `name` inside, owned by `owner`, 0700.
    std::filesystem::path make(const std::string& name, uid_t owner) const {
        const std::filesystem::path folder = path() / name;
        std::filesystem::create_directory(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        if (::chown(folder.c_str(), owner, owner) != 0) return {};
        return folder;
    }
};

// Root's --status when the folder its login names is another user's: a word about that folder, and the
// search goes on to the service's folder instead of ending there.
TEST(StatusCommand, AFolderOfAnotherUsersIsSaidAndSkipped) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user's";
    OthersFolder login;
    const std::filesystem::path planted = login.make("kelthar", kNobody);
    ASSERT_FALSE(planted.empty());
    const Result r = runProgram("--status", 60, kNoDisplay + " env -u RUNTIME_DIRECTORY XDG_RUNTIME_DIR=" +
                                                    login.path().string());
    EXPECT_THAT(r.err, HasSubstr("kelthar: " + planted.string() + " pertence a outro usuário; pasta ignorada\n"));
    // What comes next is the service's folder being asked: a program there, or none.
    EXPECT_TRUE(!r.out.empty() || r.err.find("/run/kelthar") != std::string::npos) << r.err;

    // A program listening in the next folder is found, its answer whole, as if the bad one were not there.
    RuntimeFolder good;
    ProgramRun program(headless(), {good.assignment()});
    ASSERT_TRUE(program.waitFor("Número Total de Portas: 60", 60s));
    const std::filesystem::path socket = good.sockets() / (std::to_string(program.pid()) + ".sock");
    for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(10ms);
    std::ostringstream out, err;
    const int code =
        queryStatus(out, err, false, std::chrono::seconds(5), {planted.string(), good.sockets().string()});
    EXPECT_EQ(code, 0) << err.str();
    EXPECT_EQ(err.str(), "kelthar: " + planted.string() + " pertence a outro usuário; pasta ignorada\n");
    EXPECT_THAT(out.str(), HasSubstr("Kelthar — processo " + std::to_string(program.pid()) + ", componente sim\n"));
}

// A user without XDG_RUNTIME_DIR (su, cron) keeps its socket and its span locks where no other user can
// create anything: another user's folder at the old fixed name in /tmp no longer stops its `dahdi` from
// starting, nor hides it from its --status, whose heading names the spans.
TEST(StatusCommand, AnotherUserCannotKeepAUsersProgramFromStarting) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody";
    if (std::filesystem::exists("/dev/dahdi/ctl")) GTEST_SKIP() << "DAHDI is loaded here";
    const std::string nobodyLogin = "/run/user/" + std::to_string(kNobody);
    if (std::filesystem::exists(nobodyLogin)) GTEST_SKIP() << nobodyLogin << " exists here";
    OthersFolder scratch;
    const std::filesystem::path home = scratch.make("home", kNobody);
    ASSERT_FALSE(home.empty());
    ASSERT_EQ(::chown(scratch.path().c_str(), kNobody, kNobody), 0);  // nobody may enter its home
    // The name the program used to take in /tmp, made first by another user (root here).
    const std::filesystem::path taken = "/tmp/kelthar-" + std::to_string(kNobody);
    const bool planted = std::filesystem::create_directory(taken);
    struct Unplant {
        bool planted;
        std::filesystem::path path;
        ~Unplant() {
            if (planted) std::filesystem::remove_all(path);
        }
    } unplant{planted, taken};

    const std::string asNobody = "setpriv --reuid=" + std::to_string(kNobody) + " --regid=" +
                                 std::to_string(kNobody) + " --clear-groups";
    ProgramRun::Launch launch = headless("dahdi:1,2");
    launch.runAs = asNobody;
    ProgramRun program(launch, {"XDG_RUNTIME_DIR=", "RUNTIME_DIRECTORY=", "HOME=" + home.string()});
    ASSERT_TRUE(program.waitFor("Nenhuma porta utilizável: a biblioteca não foi iniciada", 60s))
        << program.finish(1s).err;
    const std::filesystem::path folder = home / ".kelthar";
    const std::filesystem::path socket = folder / (std::to_string(program.pid()) + ".sock");
    for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(std::filesystem::exists(socket));
    EXPECT_TRUE(std::filesystem::exists(folder / "span-1.lock"));
    EXPECT_TRUE(std::filesystem::exists(folder / "span-2.lock"));
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);

    const Result asked = runProgram("--status", 60, kNoDisplay + " " + asNobody + " env -u XDG_RUNTIME_DIR " +
                                                        "-u RUNTIME_DIRECTORY HOME=" + home.string());
    EXPECT_TRUE(has(asked.out, "Kelthar — processo " + std::to_string(program.pid()) +
                                   ", componente dahdi:1,2, spans 1 e 2"))
        << asked.err;
    program.signal(SIGTERM);
    const Result end = program.finish(30s);
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(end.err.find("pertence a outro usuário"), std::string::npos) << end.err;
}

// A system user with no login session and no home (useradd -M) still runs the program: its folder is then the
// shared one in /tmp, which no one had made first here.
TEST(StatusCommand, AUserWithoutAHomeStillStarts) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody";
    if (std::filesystem::exists("/dev/dahdi/ctl")) GTEST_SKIP() << "DAHDI is loaded here";
    if (std::filesystem::exists("/run/user/" + std::to_string(kNobody))) GTEST_SKIP() << "nobody has a login here";
    const std::filesystem::path folder = "/tmp/kelthar-" + std::to_string(kNobody);
    if (std::filesystem::exists(folder)) GTEST_SKIP() << folder << " exists here";
    struct Remove {
        std::filesystem::path path;
        ~Remove() { std::filesystem::remove_all(path); }
    } remove{folder};

    ProgramRun::Launch launch = headless("dahdi:1,2");
    launch.runAs = "setpriv --reuid=" + std::to_string(kNobody) + " --regid=" + std::to_string(kNobody) +
                   " --clear-groups";
    ProgramRun program(launch, {"XDG_RUNTIME_DIR=", "RUNTIME_DIRECTORY=", "HOME=/nonexistent"});
    ASSERT_TRUE(program.waitFor("Nenhuma porta utilizável: a biblioteca não foi iniciada", 60s))
        << program.finish(1s).err;
    const std::filesystem::path socket = folder / (std::to_string(program.pid()) + ".sock");
    for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(std::filesystem::exists(socket));
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
    program.signal(SIGTERM);
    const Result end = program.finish(30s);
    EXPECT_EQ(end.exitCode, 0) << end.err;
}

}  // namespace
}  // namespace kelthar::testing
