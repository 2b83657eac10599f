// Program entry: reads the command line, creates the component, builds the main window, runs the creation
// handler and the message loop. Exit code 0 after a normal close, 1 when the window cannot be built, 2 for a
// command line that cannot be used. Standard output is written by a writer with a thread of its own, so a
// reader that stops reading never holds up the window, the calls or a request to end.
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <clocale>
#include <csignal>
#include <iostream>
#include <memory>

#include "app/ComponentTable.h"
#include "app/DisplayLoss.h"
#include "app/Form1.h"
#include "app/QuitSignals.h"
#include "host/EventLog.h"
#include "host/LogFile.h"
#include "host/OutputWriter.h"
#include "host/Settings.h"
#include "host/StandardDescriptors.h"
#include "passthrough/PortTables.h"

namespace {

// How long the start failure's box waits for someone to read it: an unattended machine must see the program
// end (and its service manager start it again), not a box no one will click.
constexpr std::chrono::minutes kStartFailureBoxLimit{2};

// Shows why the program cannot start: on standard error, and in a box where there is a screen to show it on.
// The box goes at OK, at a request to end (SIGTERM, SIGINT, SIGHUP) or after kStartFailureBoxLimit; the
// program then ends with the start failure's code, 1.
int showStartFailure(const QString& message, kelthar::QuitSignals& quitSignals) {
    std::cerr << "kelthar: " << message.toStdString() << std::endl;
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return 1;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Kelthar"), message, QMessageBox::Ok);
    QObject::connect(&quitSignals, &kelthar::QuitSignals::received, &box, &QMessageBox::reject);
    QTimer::singleShot(kStartFailureBoxLimit, &box, &QMessageBox::reject);
    box.exec();
    return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Before anything opens a file: a closed standard descriptor would be handed to it.
    kelthar::openStandardDescriptors();
    // A collector of --log-stdout that goes away must not take the relay down with it.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kelthar"));
    QApplication::setApplicationVersion(QStringLiteral(KELTHAR_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("kelthar"));  // matches kelthar.desktop and its icon
    std::setlocale(LC_TIME, "");  // the log's time of day follows the user's regional settings

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Relé de chamadas E1/R2 entre a rede pública (portas 1-30) e o PABX (portas 31-60)."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption componentOption(
        QStringLiteral("component"),
        QStringLiteral("Componente de telefonia: sim[:CENÁRIO] (cartão E1 simulado, o padrão), "
                       "script:ARQUIVO (roteiro) ou null (sem cartão)."),
        QStringLiteral("NOME[:ARG]"), QStringLiteral("sim"));
    const QCommandLineOption demoOption(
        QStringLiteral("demo"), QStringLiteral("Cartão simulado: tráfego misto sem fim nas duas spans."));
    const QCommandLineOption simReportOption(
        QStringLiteral("sim-report"),
        QStringLiteral(
            "Cartão simulado: cada ação concluída dos extremos remotos vai para a saída de erro."));
    const QCommandLineOption virtualTimeOption(
        QStringLiteral("virtual-time"),
        QStringLiteral("Cartão simulado: o tempo só anda quando todos os eventos foram tratados (rápido e "
                       "repetível, para testes)."));
    const QCommandLineOption logStdoutOption(
        QStringLiteral("log-stdout"), QStringLiteral("Escreve também cada linha do log na saída padrão."));
    const QCommandLineOption aNumberOption(
        QStringLiteral("a-number"),
        QStringLiteral("Número A padrão dado a todas as portas na partida (dez dígitos)."),
        QStringLiteral("DÍGITOS"),
        QString::fromUtf8(kelthar::kDefaultANumber.data(), kelthar::kDefaultANumber.size()));
    const QCommandLineOption logFileOption(
        QStringLiteral("log-file"),
        QStringLiteral("Acrescenta cada linha do log, com data e hora, ao ARQUIVO (SIGUSR1 o reabre)."),
        QStringLiteral("ARQUIVO"));
    const QCommandLineOption cdrOption(
        QStringLiteral("cdr"), QStringLiteral("Grava um registro CSV de cada chamada terminada em ARQUIVO."),
        QStringLiteral("ARQUIVO"));
    parser.addOptions({componentOption, logStdoutOption, aNumberOption, demoOption, simReportOption,
                       virtualTimeOption, logFileOption, cdrOption});
    parser.process(app);  // --help, --version and unknown options end here

    // Asked to end by the session or from a terminal: from here on the program ends as it should at every
    // stage, the start failure's box and the window's close steps included.
    kelthar::QuitSignals quitSignals({SIGTERM, SIGINT, SIGHUP});
    // Everything the program writes on standard output goes through here, lines whole and in order; if no
    // one reads them, lines are dropped and counted, never waited for (see OutputWriter).
    kelthar::OutputWriter out(STDOUT_FILENO, kelthar::droppedEchoLine);

    // Standard output's writer waits for the file before each batch, so a log line seen there is in the file.
    std::unique_ptr<kelthar::LogFile> logFile;
    if (parser.isSet(logFileOption)) {
        try {
            logFile = std::make_unique<kelthar::LogFile>(parser.value(logFileOption).toStdString());
        } catch (const std::exception& failure) {
            return showStartFailure(QString::fromUtf8(failure.what()), quitSignals);
        }
        kelthar::LogFile::reopenOnSignal();
        out.setBeforeWrite(logFile->writtenGate());
    }

    const std::string aNumber = parser.value(aNumberOption).toStdString();
    if (!kelthar::isValidANumber(aNumber)) {
        std::cerr << "kelthar: --a-number precisa de exatamente dez dígitos: " << aNumber << std::endl;
        return 2;
    }

    std::unique_ptr<kelthar::telephony::Component> component;
    try {
        const auto isSet = [&](std::string_view option) {
            return parser.isSet(QString::fromUtf8(option.data(), static_cast<qsizetype>(option.size())));
        };
        component = kelthar::makeComponent(parser.value(componentOption).toStdString(), isSet, out.stream());
    } catch (const std::exception& failure) {
        return showStartFailure(QString::fromUtf8(failure.what()), quitSignals);
    }

    // Program-wide state: the per-port tables and the shared result-text buffer live for the whole run.
    static kelthar::passthrough::PortTables ports;
    static kelthar::telephony::TextBuffer szRetorno;

    std::unique_ptr<kelthar::Form1> form;
    try {
        form = std::make_unique<kelthar::Form1>(*component, ports, szRetorno,
                                                kelthar::Form1Options{aNumber, out.stream()});
    } catch (const std::exception& failure) {
        return showStartFailure(QString::fromUtf8(failure.what()), quitSignals);
    }
    if (parser.isSet(logStdoutOption)) form->log().setEcho(&out);
    form->log().setFile(logFile.get());
    if (parser.isSet(cdrOption)) form->program().recordCalls(parser.value(cdrOption).toStdString());

    // Asked to end: the window closes as if the user had closed it.
    QObject::connect(&quitSignals, &kelthar::QuitSignals::received, form.get(), &QWidget::close);
    // The display went away: Qt ends the process from inside the event loop; the close steps run first.
    kelthar::watchDisplayLoss([window = QPointer<kelthar::Form1>(form.get())] {
        if (window) window->closeWithoutDisplay();
    });

    form->FormCreate();
    form->show();
    QTimer::singleShot(0, form.get(), &kelthar::Form1::startDelivery);
    const int result = QApplication::exec();

    form.reset();  // the window and the component go before the tables
    component.reset();
    out.close();  // what is queued is written, unless the reader has stopped taking it
    if (logFile) logFile->close();
    return result;
}
