// The metrics endpoint as a real Prometheus server scrapes it: the program headless on the simulated card (in
// virtual time, so that a relayed call is over at once and the program then stays up, idle), Prometheus
// scraping it every second with the package's alerting rules loaded, and the series read back through
// Prometheus's query API. The alerting rules are then tested, with Prometheus's own rule tester, on the series
// Prometheus stored from the program. Each wait is bounded and fails the test when it runs out; none measures
// speed.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/HttpGet.h"
#include "tests/support/RunProgram.h"

namespace kelthar::testing {
namespace {

using namespace std::chrono_literals;

// Asks until `done` says yes, at most for `limit`.
template <typename Check>
bool eventually(std::chrono::seconds limit, Check done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(250ms);
    }
    return done();
}

class PrometheusServer {
public:
    // Scrapes 127.0.0.1:`target` every second and evaluates the alerting rules as often; its own API on a free
    // loopback port.
    explicit PrometheusServer(std::uint16_t target) : port_(freeLoopbackPort()) {
        const QString config = dir_.filePath("prometheus.yml");
        std::ofstream(config.toStdString()) << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                                               "  evaluation_interval: 1s\n"
                                               "rule_files: ['" KELTHAR_ALERTS "']\n"
                                               "scrape_configs:\n  - job_name: kelthar\n    static_configs:\n"
                                               "      - targets: ['127.0.0.1:"
                                            << target << "']\n";
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(PROMETHEUS_EXE, {"--config.file=" + config, "--storage.tsdb.path=" + dir_.filePath("data"),
                                        "--web.listen-address=127.0.0.1:" + QString::number(port_),
                                        "--log.level=warn"});
        process_.waitForStarted(10000);
    }
    ~PrometheusServer() {
        process_.terminate();
        if (!process_.waitForFinished(20000)) process_.kill();
        process_.waitForFinished(5000);
    }

    bool running() { return process_.state() == QProcess::Running; }
    std::string output() { return process_.readAll().toStdString(); }

    // The `data` member of an API answer, when the call succeeded.
    std::optional<QJsonValue> api(const std::string& target) {
        const HttpAnswer answer = httpGet(port_, target);
        if (answer.status != 200) return std::nullopt;
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(answer.body)).object();
        if (body.value("status").toString() != "success") return std::nullopt;
        return body.value("data");
    }
    // The health Prometheus gives the target: "up", "down" or "unknown"; with the last scrape's error.
    std::string targetHealth(std::string& error) {
        const auto data = api("/api/v1/targets");
        if (!data) return "";
        const QJsonArray targets = data->toObject().value("activeTargets").toArray();
        if (targets.isEmpty()) return "";
        const QJsonObject target = targets.first().toObject();
        error = target.value("lastError").toString().toStdString();
        return target.value("health").toString().toStdString();
    }
    // The one sample an instant query gives, as Prometheus writes it; none when it gives none or several.
    std::optional<std::string> value(const std::string& query) {
        const auto data = api("/api/v1/query?query=" +
                              QUrl::toPercentEncoding(QString::fromStdString(query)).toStdString());
        if (!data) return std::nullopt;
        const QJsonArray result = data->toObject().value("result").toArray();
        if (result.size() != 1) return std::nullopt;
        return result.first().toObject().value("value").toArray().at(1).toString().toStdString();
    }
    // Every series a query gives: its labels (the name as __name__) and its value as Prometheus writes it.
    std::vector<std::pair<std::map<std::string, std::string>, std::string>> series(const std::string& query) {
        std::vector<std::pair<std::map<std::string, std::string>, std::string>> found;
        const auto data = api("/api/v1/query?query=" +
                              QUrl::toPercentEncoding(QString::fromStdString(query)).toStdString());
        if (!data) return found;
        for (const auto& one : data->toObject().value("result").toArray()) {
            std::map<std::string, std::string> labels;
            const QJsonObject metric = one.toObject().value("metric").toObject();
            for (auto it = metric.begin(); it != metric.end(); ++it)
                labels[it.key().toStdString()] = it.value().toString().toStdString();
            found.emplace_back(labels, one.toObject().value("value").toArray().at(1).toString().toStdString());
        }
        return found;
    }
    // The health of each rule loaded, "ok" once it has been evaluated without error, by rule name.
    std::map<std::string, std::string> ruleHealth() {
        std::map<std::string, std::string> health;
        const auto data = api("/api/v1/rules");
        if (!data) return health;
        for (const auto& group : data->toObject().value("groups").toArray())
            for (const auto& rule : group.toObject().value("rules").toArray())
                health[rule.toObject().value("name").toString().toStdString()] =
                    rule.toObject().value("health").toString().toStdString() + " " +
                    rule.toObject().value("lastError").toString().toStdString();
        return health;
    }
    // A label of the one series a query gives.
    std::optional<std::string> label(const std::string& query, const QString& name) {
        const auto data = api("/api/v1/query?query=" +
                              QUrl::toPercentEncoding(QString::fromStdString(query)).toStdString());
        if (!data) return std::nullopt;
        const QJsonArray result = data->toObject().value("result").toArray();
        if (result.size() != 1) return std::nullopt;
        return result.first().toObject().value("metric").toObject().value(name).toString().toStdString();
    }

private:
    QTemporaryDir dir_;
    std::uint16_t port_;
    QProcess process_;
};

TEST(PrometheusScrape, SeesTheProgramUpWithItsPortsAndARelayedCallCounted) {
    if (!std::filesystem::exists(PROMETHEUS_EXE)) GTEST_SKIP() << "no prometheus program installed";
    // A relayed call the PABX answers after two rings; the caller hangs up later.
    const std::string scenario = writeScript(
        "metrics-call", "pabx 2000 atende toques 2 fala tom 1400\n"
                        "em 1s rede 5 chama 2000 de 1133334444 fala tom 1000 desliga 40s\n");
    const std::uint16_t port = freeLoopbackPort();
    ProgramRun::Launch launch;
    launch.args = "--headless --virtual-time --component sim:" + scenario + " --metrics " + std::to_string(port);
    ProgramRun program(launch);
    // The endpoint answers once the relay has started.
    ASSERT_TRUE(eventually(60s, [&] { return httpGet(port, "/metrics").status == 200; }))
        << program.finish(1s).err;

    PrometheusServer prometheus(port);
    std::string error;
    ASSERT_TRUE(eventually(90s, [&] { return prometheus.targetHealth(error) == "up"; }))
        << "target health: " << prometheus.targetHealth(error) << " " << error << "\n" << prometheus.output();

    // Scraped in the format Prometheus asks for first (OpenMetrics) and read back through its queries.
    const std::string answered = "kelthar_calls_total{direction=\"relayed\",outcome=\"answered\"}";
    ASSERT_TRUE(eventually(90s, [&] { return prometheus.value(answered) == std::optional<std::string>("1"); }))
        << answered << " = " << prometheus.value(answered).value_or("(none)");
    EXPECT_EQ(prometheus.value("kelthar_call_seizures_total{direction=\"relayed\"}"), "1");
    EXPECT_EQ(prometheus.value("kelthar_call_answers_total{direction=\"relayed\"}"), "1");
    EXPECT_EQ(prometheus.value("sum(kelthar_calls_total)"), "1");
    EXPECT_EQ(prometheus.value("sum(kelthar_ports)"), "60");
    EXPECT_EQ(prometheus.value("sum(kelthar_ports{state=\"idle\"})"), "60");
    EXPECT_EQ(prometheus.value("sum(kelthar_ports_usable)"), "60");
    EXPECT_EQ(prometheus.value("kelthar_health"), "0");
    EXPECT_EQ(prometheus.value("sum(kelthar_span_alarm)"), "0");
    EXPECT_EQ(prometheus.label("kelthar_build_info", "version"), KELTHAR_VERSION);
    EXPECT_EQ(prometheus.value("up{job=\"kelthar\"}"), "1");
    // The alerting rules load, and evaluate on the program's series without an error.
    const auto healthy = [&] {
        const auto rules = prometheus.ruleHealth();
        return !rules.empty() &&
               std::all_of(rules.begin(), rules.end(), [](const auto& r) { return r.second == "ok "; });
    };
    EXPECT_TRUE(eventually(30s, healthy)) << ::testing::PrintToString(prometheus.ruleHealth());
    EXPECT_TRUE(prometheus.running());

    program.signal(SIGTERM);
    const Result end = program.finish(60s);
    EXPECT_EQ(end.exitCode, 0) << end.err;
    std::filesystem::remove(scenario);
}

// What Prometheus stored from the program, as the rule tester takes a series: `name{label="value",...}`.
using Labels = std::map<std::string, std::string>;

std::string selector(const Labels& labels) {
    std::string text = labels.at("__name__") + "{";
    bool first = true;
    for (const auto& [name, value] : labels) {
        if (name == "__name__") continue;
        text += (first ? "" : ",") + name + "=\"";
        for (const char c : value) {
            if (c == '"' || c == '\\') text += '\\';
            text += c;
        }
        text += '"';
        first = false;
    }
    return text + "}";
}

// YAML's single-quoted scalar.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// One case of the rule tester: the program's series, each held at the value it had (its alarm cleared, though:
// how long it has been on depends on how fast this machine got here) unless `values` gives its course (the
// tester's notation, one sample a minute); and the alerts expected at each time, each with the labels it adds
// to the program's and its annotations.
struct ExpectedAlert {
    std::string name;
    Labels labels;
    std::string summary, description;
};
struct RuleCase {
    std::string name;
    std::function<std::optional<std::string>(const Labels&)> values;
    std::vector<std::pair<std::string, std::vector<ExpectedAlert>>> at;  // eval time, alerts firing then
};

bool is(const Labels& labels, const std::string& name, const Labels& having = {}) {
    if (labels.at("__name__") != name) return false;
    for (const auto& [key, value] : having)
        if (!labels.contains(key) || labels.at(key) != value) return false;
    return true;
}

constexpr const char* kAlertNames[] = {"KeltharSpanAlarm",        "KeltharNoUsablePort",
                                       "KeltharAnswerSeizureRatioDrop", "KeltharLineSlips",
                                       "KeltharLineBufferTroubles", "KeltharScrapeFailing",
                                       "KeltharFiguresStale"};

// The package's alerting rules fire for what a network operations centre is paged for, and for nothing else,
// on the series a real Prometheus stored from the real program (their names and every label, the target's
// included): each case drives some of them through time in the rule tester, the rest held as the program
// gave them.
TEST(AlertingRules, FireForWhatMattersOnTheProgramsOwnSeries) {
    if (!std::filesystem::exists(PROMETHEUS_EXE) || !std::filesystem::exists(PROMTOOL_EXE))
        GTEST_SKIP() << "no prometheus or promtool program installed";
    // A relayed call, answered; then a loss of signal on span 1 that stays on.
    const std::string scenario = writeScript(
        "metrics-rules", "pabx 2000 atende toques 2 fala tom 1400\n"
                         "em 1s rede 5 chama 2000 de 1133334444 fala tom 1000 desliga 40s\n"
                         "em 60s alarme 1 los ativa\n");
    struct Removed {
        std::string path;
        ~Removed() { std::filesystem::remove(path); }
    } removed{scenario};
    const std::uint16_t port = freeLoopbackPort();
    ProgramRun::Launch launch;
    launch.args = "--headless --virtual-time --component sim:" + scenario + " --metrics " + std::to_string(port);
    ProgramRun program(launch);
    ASSERT_TRUE(eventually(60s, [&] { return httpGet(port, "/metrics").status == 200; })) << program.finish(1s).err;
    PrometheusServer prometheus(port);
    const std::string alarmOn = "kelthar_span_alarm{span=\"1\",alarm=\"los\"}";
    ASSERT_TRUE(eventually(90s, [&] { return prometheus.value(alarmOn) == std::optional<std::string>("1"); }))
        << prometheus.output();
    ASSERT_TRUE(eventually(30s, [&] {
        return prometheus.value("kelthar_call_answers_total{direction=\"relayed\"}") == std::optional<std::string>("1");
    }));
    const auto stored = prometheus.series("{job=\"kelthar\",__name__=~\"kelthar_.*|up\"}");
    // Every name the rules read is among them.
    for (const std::string name : {"kelthar_span_alarm_seconds", "kelthar_ports_usable", "kelthar_call_seizures_total",
                                   "kelthar_call_answers_total", "kelthar_line_slips_total",
                                   "kelthar_line_buffer_troubles_total", "kelthar_snapshot_age_seconds", "up"})
        ASSERT_TRUE(std::any_of(stored.begin(), stored.end(), [&](const auto& s) { return is(s.first, name); }))
            << name;
    const std::string instance = "127.0.0.1:" + std::to_string(port);
    const Labels target{{"job", "kelthar"}, {"instance", instance}};
    const auto with = [&](Labels more) {
        more.insert(target.begin(), target.end());
        return more;
    };

    const std::vector<RuleCase> cases{
        // The program as it is: nothing fires, however long it stays so.
        {"quiet", [](const Labels&) -> std::optional<std::string> { return std::nullopt; }, {{"5m", {}}, {"2h", {}}}},
        // The loss of signal the program raised, on for more than a minute.
        {"span alarm",
         [](const Labels& l) -> std::optional<std::string> {
             if (is(l, "kelthar_span_alarm_seconds", {{"span", "1"}, {"alarm", "los"}})) return "0+60x10";
             if (is(l, "kelthar_span_alarm", {{"span", "1"}, {"alarm", "los"}})) return "1+0x10";
             return std::nullopt;
         },
         {{"1m", {}},
          {"3m",
           {{"KeltharSpanAlarm", with({{"span", "1"}, {"alarm", "los"}, {"code", "16"}, {"severity", "critical"}}),
             "Kelthar " + instance + ": span 1 em alarme los há mais de um minuto",
             "O alarme los (código 16) da span 1 está ligado há 3m 0s."}}}}},
        // Every port out.
        {"no usable port",
         [](const Labels& l) -> std::optional<std::string> {
             if (is(l, "kelthar_ports_usable")) return "0+0x10";
             return std::nullopt;
         },
         {{"0m", {}},
          {"2m",
           {{"KeltharNoUsablePort", with({{"severity", "critical"}}),
             "Kelthar " + instance + ": nenhuma porta utilizável",
             "Nenhuma porta pode receber ou fazer chamadas há mais de um minuto (kelthar --status diz por quê)."}}}}},
        // Ten relayed seizures a minute, six answered for seven hours, then one.
        {"answer-seizure ratio",
         [](const Labels& l) -> std::optional<std::string> {
             if (is(l, "kelthar_call_seizures_total", {{"direction", "relayed"}})) return "0+10x480";
             if (is(l, "kelthar_call_answers_total", {{"direction", "relayed"}})) return "0+6x420 2521+1x59";
             return std::nullopt;
         },
         {{"6h", {}},
          {"8h",
           {{"KeltharAnswerSeizureRatioDrop", with({{"direction", "relayed"}, {"severity", "warning"}}),
             "Kelthar " + instance + ": ASR das chamadas relayed caiu",
             "Nos últimos 15 minutos 10% das ocupações foram atendidas, menos da metade da média do último dia."}}}}},
        // A slip a minute on span 1, an overrun a minute on span 2.
        {"line troubles",
         [](const Labels& l) -> std::optional<std::string> {
             if (is(l, "kelthar_line_slips_total", {{"span", "1"}})) return "0+1x30";
             if (is(l, "kelthar_line_buffer_troubles_total", {{"span", "2"}, {"kind", "overrun"}})) return "0+1x30";
             return std::nullopt;
         },
         {{"3m", {}},
          {"20m",
           {{"KeltharLineSlips", with({{"span", "1"}, {"severity", "warning"}}),
             "Kelthar " + instance + ": escorregamentos na span 1",
             "15 escorregamentos nos últimos 15 minutos: sincronismo da span 1."},
            {"KeltharLineBufferTroubles", with({{"span", "2"}, {"kind", "overrun"}, {"severity", "warning"}}),
             "Kelthar " + instance + ": falhas de buffer (overrun) na span 2",
             "15 episódios de overrun nos últimos 15 minutos: a máquina não acompanha o áudio da placa."}}}}},
        // The scrape fails from the second minute on; the figures stop from the start.
        {"scrape",
         [](const Labels& l) -> std::optional<std::string> {
             if (is(l, "up")) return "1 1 0+0x10";
             if (is(l, "kelthar_snapshot_age_seconds")) return "0+60x10";
             return std::nullopt;
         },
         {{"1m", {}},
          {"5m",
           {{"KeltharScrapeFailing", with({{"severity", "critical"}}),
             "Kelthar " + instance + ": as métricas não respondem",
             "O Prometheus não consegue ler as métricas há mais de um minuto: o programa parou, ou a rede até ele."},
            {"KeltharFiguresStale", with({{"severity", "critical"}}), "Kelthar " + instance + ": números parados",
             "Os números servidos têm 5m 0s: a thread do relé não responde."}}}}},
    };

    std::ostringstream file;
    file << "rule_files: [" << quoted(KELTHAR_ALERTS) << "]\nevaluation_interval: 1m\ntests:\n";
    for (const RuleCase& c : cases) {
        file << "  # " << c.name << "\n  - interval: 1m\n    input_series:\n";
        for (const auto& [labels, value] : stored) {
            std::string values = value + "+0x480";
            if (is(labels, "kelthar_span_alarm") || is(labels, "kelthar_span_alarm_seconds")) values = "0+0x480";
            if (const auto course = c.values(labels)) values = *course;
            file << "      - series: " << quoted(selector(labels)) << "\n        values: " << quoted(values) << "\n";
        }
        file << "    alert_rule_test:\n";
        for (const auto& [time, firing] : c.at) {
            for (const char* name : kAlertNames) {
                file << "      - eval_time: " << time << "\n        alertname: " << name << "\n        exp_alerts:";
                bool any = false;
                for (const ExpectedAlert& alert : firing) {
                    if (alert.name != name) continue;
                    any = true;
                    file << "\n          - exp_labels:\n";
                    for (const auto& [key, value] : alert.labels)
                        file << "              " << key << ": " << quoted(value) << "\n";
                    file << "            exp_annotations:\n              summary: " << quoted(alert.summary)
                         << "\n              description: " << quoted(alert.description);
                }
                file << (any ? "\n" : " []\n");
            }
        }
    }
    const std::string tests = writeScript("alert-tests.yml", file.str());
    const Removed removedTests{tests};
    std::FILE* pipe = ::popen((std::string(PROMTOOL_EXE) + " test rules " + tests + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) said.append(buffer, n);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;

    program.signal(SIGTERM);
    EXPECT_EQ(program.finish(60s).exitCode, 0);
}

}  // namespace
}  // namespace kelthar::testing
