// The metrics: the snapshot the relay takes of the real program on the scripted component, its exposition text
// in both formats, the address --metrics takes, and the HTTP endpoint against careless and hostile clients
// with a relay that answers, and one that does not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "host/Metrics.h"
#include "host/MetricsServer.h"
#include "telephony/LineNotes.h"
#include "telephony/TextCodec.h"
#include "tests/support/HttpGet.h"
#include "tests/support/ScriptedProgram.h"

namespace kelthar::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::size_t alarmRow(std::int16_t code) {
    return static_cast<std::size_t>(telephony::findAlarm(code) - telephony::kAlarms.data());
}

// A span-2 loss of signal, two slips on span 1, a relayed call arriving on port 5, then the card's R2 stack
// dropping the call on port 40.
TEST(MetricsSnapshot, CountsWhatTheProgramSawBySpanStateAndDirection) {
    ScriptedProgram run(
        "event OnE1Alarm 2 2 16 1\nevent OnE1Alarm 1 1 1 1\nevent OnE1Alarm 1 1 1 1\n"
        "bnumber 5 \"2000\"\nevent OnE1StateChange 5 4109\nevent OnRingDetected 5\n",
        [](Program& p) { p.countCalls(); });
    Program& program = run.program;
    telephony::Event drop{static_cast<std::int16_t>(telephony::LineNote::CallDropped), 2,
                          {std::int16_t{40}, telephony::toWide("sequência MF interrompida")}};
    program.deliver(drop);
    // An overrun episode on port 33, and a note of a kind no one knows, which counts nothing.
    for (const std::int16_t kind : {std::int16_t{0}, std::int16_t{9}})
        program.deliver(telephony::Event{static_cast<std::int16_t>(telephony::LineNote::BufferTrouble), 2,
                                         {std::int16_t{33}, kind}});

    const ProgramIdentity who{1, "script:roteiro", "9.9.9", std::chrono::steady_clock::now()};
    const MetricsSnapshot shot = takeMetrics(program.status, program.callRecords(), who);
    EXPECT_EQ(shot.health, Health::Degraded);
    EXPECT_EQ(shot.callsUp, 1);
    EXPECT_EQ(shot.portsByState[1][static_cast<std::size_t>(PortState::Idle)], 29);
    EXPECT_EQ(shot.portsByState[1][static_cast<std::size_t>(PortState::Incoming)], 1);
    EXPECT_EQ(shot.portsByState[2][static_cast<std::size_t>(PortState::Idle)], 30);
    EXPECT_EQ(shot.usablePorts[1] + shot.usablePorts[2], 60);
    EXPECT_TRUE(shot.alarmSeconds[2][alarmRow(16)].has_value());
    EXPECT_FALSE(shot.alarmSeconds[1][alarmRow(16)].has_value());
    EXPECT_EQ(shot.troubles[1].slips, 2U);
    EXPECT_EQ(shot.troubles[2].slips, 0U);
    EXPECT_EQ(shot.troubles[2].droppedCalls, 1U);
    EXPECT_EQ(shot.troubles[2].buffers, (std::array<std::uint64_t, 3>{1, 0, 0}));
    EXPECT_EQ(shot.troubles[1].buffers, (std::array<std::uint64_t, 3>{0, 0, 0}));
    // The relayed call on 5 is open; the drop on 40 opened and ended a passed-through call as failed.
    EXPECT_EQ(shot.calls.seized[0], 1U);
    EXPECT_EQ(shot.calls.seized[1], 1U);
    EXPECT_EQ(shot.calls.ended[1][static_cast<std::size_t>(RecordOutcome::Failed)], 1U);
    EXPECT_EQ(shot.calls.answered[0] + shot.calls.answered[1], 0U);

    const std::string text = metricsText(shot, Exposition::OpenMetrics);
    EXPECT_THAT(text, HasSubstr("kelthar_ports{span=\"1\",state=\"incoming\"} 1\n"));
    EXPECT_THAT(text, HasSubstr("kelthar_span_alarm{span=\"2\",alarm=\"los\",code=\"16\"} 1\n"));
    EXPECT_THAT(text, HasSubstr("kelthar_span_alarm{span=\"1\",alarm=\"los\",code=\"16\"} 0\n"));
    EXPECT_THAT(text, HasSubstr("kelthar_line_slips_total{span=\"1\"} 2\n"));
    EXPECT_THAT(text, HasSubstr("kelthar_line_dropped_calls_total{span=\"2\"} 1\n"));
    EXPECT_THAT(text, HasSubstr("kelthar_line_buffer_troubles_total{span=\"2\",kind=\"overrun\"} 1\n"));
    EXPECT_THAT(text, HasSubstr("kelthar_calls_total{direction=\"passed through\",outcome=\"failed\"} 1\n"));
    // Dropped before anything was read: by no category, its numbers unknown.
    EXPECT_THAT(text, HasSubstr("kelthar_passed_through_calls_total{category=\"none\",numbers=\"unknown\"} 1\n"));
    EXPECT_THAT(text, HasSubstr("kelthar_passed_through_calls_total{category=\"national_subscriber\",numbers=\"decoded\"} 0\n"));
    EXPECT_THAT(text, HasSubstr("kelthar_health 1\n"));
    // The slip is a count, not an alarm state.
    EXPECT_THAT(text, Not(HasSubstr("alarm=\"escorregamento\"")));
}

// A snapshot with a label that needs escaping and an alarm that has been on for 90 s.
MetricsSnapshot sampleSnapshot(std::chrono::steady_clock::time_point now) {
    MetricsSnapshot shot;
    shot.version = "1.2.3";
    shot.component = "script:/tmp/a \"b\"\\c\nd\xff" "e";  // a file name need not be UTF-8
    shot.taken = now - std::chrono::milliseconds(2500);
    shot.uptimeSeconds = 61.5;
    shot.health = Health::Ok;
    shot.libraryStarted = true;
    shot.portsByState[1][0] = 30;
    shot.portsByState[2][0] = 30;
    shot.usablePorts = {0, 30, 30};
    shot.alarmSeconds[1][alarmRow(2)] = 90.0;
    shot.calls.ended[0][static_cast<std::size_t>(RecordOutcome::Busy)] = 2;
    shot.calls.seized = {5, 1};
    shot.calls.answered = {3, 0};
    return shot;
}

struct FormatCase {
    const char* name;
    Exposition format;
    std::vector<std::string> lines;    // each present as a whole line
    std::vector<std::string> absent;   // each absent from every line
    bool endsWithEof;
};

void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.name;
}

class ExpositionText : public ::testing::TestWithParam<FormatCase> {};

// Every family is declared once, with its help before its type, before its samples; every sample belongs to
// the family last declared; no series appears twice.
TEST_P(ExpositionText, DeclaresEachFamilyOnceBeforeItsSamples) {
    const auto now = std::chrono::steady_clock::now();
    const std::string text = metricsText(sampleSnapshot(now), GetParam().format, now);
    std::istringstream in(text);
    std::string line, family, helped;
    std::set<std::string> families, series;
    std::vector<std::string> all;
    bool eofSeen = false;
    while (std::getline(in, line)) {
        all.push_back(line);
        ASSERT_FALSE(eofSeen) << "a line after # EOF: " << line;
        if (line == "# EOF") {
            eofSeen = true;
            continue;
        }
        if (line.rfind("# HELP ", 0) == 0) {
            helped = line.substr(7, line.find(' ', 7) - 7);
            continue;
        }
        if (line.rfind("# TYPE ", 0) == 0) {
            family = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_EQ(family, helped) << "the help names the family it precedes";
            EXPECT_TRUE(families.insert(family).second) << "declared twice: " << family;
            continue;
        }
        ASSERT_FALSE(family.empty()) << "a sample before any family: " << line;
        const std::string name = line.substr(0, line.find_first_of("{ "));
        EXPECT_EQ(name.rfind(family, 0), 0U) << line << " is not of " << family;
        EXPECT_TRUE(series.insert(line.substr(0, line.rfind(' '))).second) << "twice: " << line;
    }
    EXPECT_EQ(eofSeen, GetParam().endsWithEof);
    for (const std::string& wanted : GetParam().lines)
        EXPECT_THAT(all, ::testing::Contains(wanted));
    for (const std::string& unwanted : GetParam().absent)
        for (const std::string& l : all) EXPECT_THAT(l, Not(HasSubstr(unwanted)));
}

const std::vector<std::string> kSharedLines{
    "kelthar_build_info{version=\"1.2.3\",component=\"script:/tmp/a \\\"b\\\"\\\\c\\nd\\\\xFFe\"} 1",
    "kelthar_uptime_seconds 61.500",
    "kelthar_snapshot_age_seconds 2.500",
    "kelthar_health 0",
    "kelthar_ports{span=\"2\",state=\"idle\"} 30",
    "kelthar_ports{span=\"2\",state=\"unusable\"} 0",
    "kelthar_ports_usable{span=\"1\"} 30",
    "kelthar_calls_total{direction=\"relayed\",outcome=\"busy\"} 2",
    "kelthar_calls_total{direction=\"passed through\",outcome=\"stopped\"} 0",
    "kelthar_call_seizures_total{direction=\"relayed\"} 5",
    "kelthar_call_answers_total{direction=\"relayed\"} 3",
    "kelthar_span_alarm{span=\"1\",alarm=\"remoto\",code=\"2\"} 1",
    "kelthar_span_alarm_seconds{span=\"1\",alarm=\"remoto\",code=\"2\"} 90.000",
    "kelthar_span_alarm_seconds{span=\"2\",alarm=\"remoto\",code=\"2\"} 0.000",
};

std::vector<std::string> with(std::vector<std::string> lines, std::initializer_list<std::string> more) {
    lines.insert(lines.end(), more);
    return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ExpositionText,
    ::testing::Values(
        FormatCase{"OpenMetrics", Exposition::OpenMetrics,
                   with(kSharedLines, {"# TYPE kelthar_build info", "# TYPE kelthar_calls counter",
                                       "# TYPE kelthar_line_slips counter", "# TYPE kelthar_ports gauge"}),
                   {"# TYPE kelthar_calls_total", "# TYPE kelthar_build_info"}, true},
        FormatCase{"PrometheusText", Exposition::PrometheusText,
                   with(kSharedLines, {"# TYPE kelthar_build_info gauge", "# TYPE kelthar_calls_total counter",
                                       "# TYPE kelthar_line_slips_total counter", "# TYPE kelthar_ports gauge"}),
                   {"# TYPE kelthar_calls counter", " info", "# EOF"}, false}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST(ExpositionNegotiation, GivesOpenMetricsOnlyToAScraperThatAsksForIt) {
    const struct {
        std::string accept;
        Exposition format;
    } cases[] = {
        {"", Exposition::PrometheusText},
        {"*/*", Exposition::PrometheusText},
        {"text/plain;version=0.0.4;q=0.5,*/*;q=0.1", Exposition::PrometheusText},
        {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
         "text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
         Exposition::OpenMetrics},
    };
    for (const auto& c : cases) EXPECT_EQ(expositionFor(c.accept), c.format) << c.accept;
    EXPECT_EQ(contentType(Exposition::OpenMetrics), "application/openmetrics-text; version=1.0.0; charset=utf-8");
    EXPECT_EQ(contentType(Exposition::PrometheusText), "text/plain; version=0.0.4; charset=utf-8");
}

TEST(MetricsAddressOption, BindsToLoopbackUnlessAnAddressIsGiven) {
    const struct {
        std::string text;
        std::string host;
        std::uint16_t port;
    } good[] = {
        {"9464", "127.0.0.1", 9464},   {":9464", "127.0.0.1", 9464}, {"0.0.0.0:80", "0.0.0.0", 80},
        {"[::1]:9464", "::1", 9464},  {"10.1.2.3:0", "10.1.2.3", 0},
    };
    for (const auto& c : good) {
        const MetricsAddress address = parseMetricsAddress(c.text);
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
    }
    for (const std::string bad : {"", "porta", "1.2.3.4:70000", "localhost:9464", "1.2.3.4:", "1.2.3.4:-1", "[::1]"})
        EXPECT_THROW(parseMetricsAddress(bad), std::invalid_argument) << bad;
}

// A stand-in for the relay's thread: takes the server's requests and answers each with a snapshot, in turn,
// unless held.
class FakeRelay {
public:
    FakeRelay() : thread_([this] { run(); }) {}
    ~FakeRelay() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    MetricsServer::Request request() {
        return [this](MetricsServer::Publish publish) {
            {
                const std::lock_guard lock(mutex_);
                ++requests_;
                waiting_.push_back(std::move(publish));
            }
            changed_.notify_all();
            return true;
        };
    }
    void hold(bool held) {
        {
            const std::lock_guard lock(mutex_);
            held_ = held;
        }
        changed_.notify_all();
    }
    int requests() {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || (!held_ && !waiting_.empty()); });
            if (stopping_) return;
            MetricsServer::Publish publish = std::move(waiting_.front());
            waiting_.pop_front();
            ++answered_;
            lock.unlock();
            MetricsSnapshot shot = sampleSnapshot(std::chrono::steady_clock::now());
            shot.uptimeSeconds = answered_;
            publish(std::move(shot));
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<MetricsServer::Publish> waiting_;
    int requests_ = 0;
    int answered_ = 0;
    bool held_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// A stalled client is cut off after a second. `freshWait` is how long a scrape waits for the relay: long where
// the relay answers (a loaded machine must not turn the answer into a 503), short where it is held.
MetricsServer::Limits quickLimits(std::chrono::milliseconds freshWait = std::chrono::seconds(20)) {
    MetricsServer::Limits limits;
    limits.connectionTimeout = std::chrono::seconds(1);
    limits.freshWait = freshWait;
    return limits;
}

TEST(MetricsEndpoint, AnswersScrapesAndRefusesWhatIsNotOne) {
    FakeRelay relay;
    MetricsServer server(MetricsAddress{"127.0.0.1", 0}, relay.request(), quickLimits());
    ASSERT_NE(server.port(), 0);
    const struct {
        std::string request;
        int status;
        std::string contentType;
    } cases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200,
         "text/plain; version=0.0.4; charset=utf-8"},
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nAccept: application/openmetrics-text;version=1.0.0\r\n"
         "Connection: close\r\n\r\n",
         200, "application/openmetrics-text; version=1.0.0; charset=utf-8"},
        {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404, "text/plain; charset=utf-8"},
        {"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc", 405,
         "text/plain; charset=utf-8"},
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(40000, 'a') + "\r\nConnection: close\r\n\r\n",
         431, ""},
    };
    for (const auto& c : cases) {
        const HttpAnswer answer = httpExchange(server.port(), c.request);
        EXPECT_EQ(answer.status, c.status) << c.request.substr(0, 40);
        if (!c.contentType.empty()) {
            EXPECT_EQ(answer.header("Content-Type"), c.contentType) << c.request.substr(0, 40);
        }
        if (c.status == 200) {
            EXPECT_THAT(answer.body, HasSubstr("kelthar_health 0\n"));
        }
        // One request per connection, so that a connection's deadline is its request's.
        if (c.status != 431) {
            EXPECT_EQ(answer.header("Connection"), "close") << c.request.substr(0, 40);
        }
    }
}

// A client that sends half a request and stalls holds neither another scrape nor the relay, and is cut off.
TEST(MetricsEndpoint, AStalledClientHoldsNoOneAndIsCutOff) {
    FakeRelay relay;
    MetricsServer server(MetricsAddress{"127.0.0.1", 0}, relay.request(), quickLimits());
    HeldConnection stalled(server.port());
    ASSERT_TRUE(stalled.send("GET /metr"));
    HeldConnection silent(server.port());  // connects and never sends a byte
    ASSERT_GE(silent.fd(), 0);

    for (int i = 0; i < 3; ++i) {
        const HttpAnswer answer = httpGet(server.port(), "/metrics");
        EXPECT_EQ(answer.status, 200);
        EXPECT_THAT(answer.body, HasSubstr("kelthar_build_info"));
    }
    EXPECT_TRUE(stalled.closedByServer(std::chrono::seconds(30)));
    EXPECT_TRUE(silent.closedByServer(std::chrono::seconds(30)));
}

// Sixteen clients from one address, each sending a byte now and then and never ending its request: they get
// no more than their address's share of the places, so that another client is served meanwhile, and each is
// cut at its deadline, although none is ever idle for long; then their address is served again.
TEST(MetricsEndpoint, TricklingClientsAreCutAtTheirDeadlineAndNeverTakeEveryPlace) {
    FakeRelay relay;
    MetricsServer::Limits limits = quickLimits();
    limits.connectionTimeout = std::chrono::seconds(5);  // never reached: each sends every 200 ms
    limits.deadline = std::chrono::seconds(2);
    MetricsServer server(MetricsAddress{"127.0.0.1", 0}, relay.request(), limits);
    if (HeldConnection other(server.port(), "127.0.0.2"); other.fd() < 0)
        GTEST_SKIP() << "no second loopback address (127.0.0.2) here";

    std::vector<std::unique_ptr<HeldConnection>> slow;
    for (int i = 0; i < 16; ++i) {
        slow.push_back(std::make_unique<HeldConnection>(server.port()));
        slow.back()->send("GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: ");
    }
    const HttpAnswer other = httpGet(server.port(), "/metrics", "", "127.0.0.2");
    EXPECT_EQ(other.status, 200);

    std::vector<bool> closed(slow.size(), false);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::count(closed.begin(), closed.end(), false) > 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (std::size_t i = 0; i < slow.size(); ++i)
            if (!closed[i]) closed[i] = slow[i]->closedByServer(std::chrono::milliseconds(0)) || !slow[i]->send("a");
    }
    EXPECT_EQ(std::count(closed.begin(), closed.end(), false), 0) << "connections still open after 30 s";
    EXPECT_EQ(httpGet(server.port(), "/metrics").status, 200);
}

// "[::]" is every interface, the IPv4 ones too, as "0.0.0.0" is every IPv4 one.
TEST(MetricsEndpoint, EveryIPv6InterfaceServesIPv4ScrapersToo) {
    FakeRelay relay;
    std::optional<MetricsServer> server;
    try {
        server.emplace(MetricsAddress{"::", 0}, relay.request(), quickLimits());
    } catch (const std::runtime_error& failure) {
        GTEST_SKIP() << "no IPv6 here: " << failure.what();
    }
    EXPECT_EQ(httpGet(server->port(), "/metrics").status, 200);

    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const timeval limit{20, 0};  // for each read: a server that never answers fails the test
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    at.sin6_port = htons(server->port());
    at.sin6_addr = in6addr_loopback;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0U) << answer.substr(0, 80);
}

// A relay that does not answer is asked once, however many scrapes come; the scrapes get the last snapshot,
// or 503 before there is one, and a fresh one as soon as the relay answers.
TEST(MetricsEndpoint, PilesNoWorkOnARelayThatDoesNotAnswer) {
    FakeRelay relay;
    relay.hold(true);
    MetricsServer server(MetricsAddress{"127.0.0.1", 0}, relay.request(),
                         quickLimits(std::chrono::milliseconds(200)));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(httpGet(server.port(), "/metrics").status, 503);
    EXPECT_EQ(relay.requests(), 1);

    // Once the relay answers, a scrape gets its numbers (asked for again until then, at most for a while).
    relay.hold(false);
    HttpAnswer answer;
    for (int i = 0; i < 100 && answer.status != 200; ++i) answer = httpGet(server.port(), "/metrics");
    EXPECT_EQ(answer.status, 200);
    EXPECT_THAT(answer.body, HasSubstr("kelthar_uptime_seconds "));

    relay.hold(true);
    const int before = relay.requests();
    for (int i = 0; i < 3; ++i) {
        answer = httpGet(server.port(), "/metrics");
        EXPECT_EQ(answer.status, 200);
        EXPECT_THAT(answer.body, HasSubstr("kelthar_uptime_seconds"));
    }
    EXPECT_EQ(relay.requests(), before + 1);
}

TEST(MetricsEndpoint, SaysWhyWhenItCannotListen) {
    FakeRelay relay;
    MetricsServer first(MetricsAddress{"127.0.0.1", 0}, relay.request());
    try {
        MetricsServer second(MetricsAddress{"127.0.0.1", first.port()}, relay.request());
        FAIL() << "a second server listened on the same port";
    } catch (const std::runtime_error& failure) {
        EXPECT_THAT(failure.what(), HasSubstr("127.0.0.1:" + std::to_string(first.port())));
    }
}

}  // namespace
}  // namespace kelthar::testing
