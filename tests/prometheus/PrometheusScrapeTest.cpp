// The metrics endpoint as a real Prometheus server scrapes it: the program headless on the simulated card (in
// virtual time, so that a relayed call is over at once and the program then stays up, idle), Prometheus
// scraping it every second, and the series read back through Prometheus's query API. Each wait is bounded and
// fails the test when it runs out; none measures speed.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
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
    // Scrapes 127.0.0.1:`target` every second; its own API on a free loopback port.
    explicit PrometheusServer(std::uint16_t target) : port_(freeLoopbackPort()) {
        const QString config = dir_.filePath("prometheus.yml");
        std::ofstream(config.toStdString()) << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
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
    EXPECT_TRUE(prometheus.running());

    program.signal(SIGTERM);
    const Result end = program.finish(60s);
    EXPECT_EQ(end.exitCode, 0) << end.err;
    std::filesystem::remove(scenario);
}

}  // namespace
}  // namespace kelthar::testing
