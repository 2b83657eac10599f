// Program entry. The command line is read and checked before any Qt object exists, so that --help, --version,
// --status and every mistake on it are answered without a display (exit codes in app/CommandLine.h). Then either the
// window (a display is needed) or, with --headless, the same program on a Qt core event loop. Standard output
// is written by a writer with a thread of its own, so a reader that stops reading never holds up the window,
// the calls or a request to end.
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "app/CommandLine.h"
#include "app/ComponentTable.h"
#include "app/DisplayLoss.h"
#include "app/Form1.h"
#include "app/HeadlessHost.h"
#include "app/QtNoise.h"
#include "app/QuitSignals.h"
#include "app/Session.h"
#include "app/StartSettings.h"
#include "app/StatusQuery.h"
#include "host/AnnouncementCheck.h"
#include "host/JournalErrorLines.h"
#include "host/MetricsServer.h"
#include "host/ProgramFolder.h"
#include "host/ReopenSignal.h"
#include "host/Settings.h"
#include "host/SettingsFile.h"
#include "host/StandardDescriptors.h"
#include "passthrough/InboundRelay.h"
#include "passthrough/PortTables.h"
#include "telephony/TextCodec.h"

namespace {

// How long the start failure's box waits for someone to read it: an unattended machine must see the program
// end (and its service manager start it again), not a box no one will click.
constexpr std::chrono::minutes kStartFailureBoxLimit{2};

// The signals by which a session or a terminal asks the program to end: the close steps run first.
constexpr std::initializer_list<int> kQuitSignals{SIGTERM, SIGINT, SIGHUP};

// Qt is given the program's name only: the command line is the program's own and has been checked.
int qtArgc = 1;

// Program-wide state: the per-port tables and the shared result-text buffer live for the whole run.
kelthar::passthrough::PortTables ports;
kelthar::telephony::TextBuffer szRetorno;

// The values that the parser alone cannot check; a mistake in one the settings file gave names its line.
void checkSettings(const kelthar::CommandLine& line, const kelthar::SettingsFileContents& contents) {
    const std::string aNumber = line.value("a-number");
    if (!kelthar::isValidANumber(aNumber))
        throw kelthar::UsageError("--a-number precisa de exatamente dez dígitos: " + aNumber);
    for (const char* count : {"r2-trace-files", "r2-trace-mb"})
        if (kelthar::positiveCount(line.value(count)) == 0)
            throw kelthar::UsageError("--" + std::string(count) + " precisa de um número inteiro positivo: " +
                                      line.value(count));
    kelthar::checkComponent(line.value("component"), [&](std::string_view o) { return line.isSet(o); });
    kelthar::checkWhereGiven(line, contents, "metrics", [](const std::string& metrics) {
        try {
            kelthar::parseMetricsAddress(metrics);
        } catch (const std::invalid_argument& mistake) {
            throw kelthar::UsageError(mistake.what());
        }
    });
    kelthar::checkOutputsApart(line, contents);
}

// A message that may carry what the user typed (a path, an option): control characters are written escaped,
// as in the log, so that an escape sequence on the command line is never played back to the terminal.
std::string shown(std::string_view message) {
    return kelthar::telephony::escapeText(message, kelthar::telephony::EscapeStyle::LogLine);
}

// The settings file: what it sets becomes the default under the command line; the spans' R2 settings go
// with the command line to the component. Throws SettingsError.
kelthar::SettingsFileContents applySettingsFile(kelthar::CommandLine& line, std::string& path) {
    const bool named = line.isSet("config");
    path = named ? line.value("config") : kelthar::defaultSettingsFile();
    kelthar::SettingsFileContents contents = kelthar::readSettingsFile(path, !named);
    kelthar::applySettings(line, contents);
    return contents;
}

// --check-config: each setting's value and where it comes from, without touching the card; and the
// announcement it would play, with what is wrong with it as the start-up would log it. Every line may carry
// what the file or the user gave: it is written escaped.
int checkConfig(const kelthar::CommandLine& line, const kelthar::SettingsFileContents& contents,
                const std::string& path) {
    const auto say = [](const std::string& text) { std::cout << shown(text) << "\n"; };
    const std::vector<kelthar::Setting>& settings = contents.settings;
    say("arquivo de configuração: " + path +
        (std::filesystem::exists(path) ? "" : " (não existe: valem os padrões)"));
    for (const kelthar::SettingKey& key : kelthar::settingKeys()) {
        const std::string option(key.option);
        std::string value = line.value(option);
        if (key.kind == kelthar::SettingKey::Kind::YesNo)
            value = line.isSet(option) || value == kelthar::kFlagFromSettings ? "sim" : "não";
        std::string origin = "padrão";
        if (option == "announcement-folder" && value.empty()) {
            value = kelthar::programFolder();
            origin = "padrão: a pasta do executável";
        }
        if (line.isSet(option)) {
            origin = "linha de comando, --" + option;
        } else {
            for (const kelthar::Setting& setting : settings)
                if (setting.option == option) origin = setting.from;
        }
        say("[" + std::string(key.section) + "] " + std::string(key.name) + " = " +
            (value.empty() ? "-" : value) + "  (" + origin + ")");
    }
    for (std::size_t span = 0; span < kelthar::kR2Sections.size(); ++span) {
        const std::string section(kelthar::kR2Sections[span]);
        for (const kelthar::R2Key& key : kelthar::r2Keys()) {
            const auto from = contents.r2From.find(section + "." + std::string(key.name));
            say("[" + section + "] " + std::string(key.name) + " = " + key.show(line.r2.at(span)) + "  (" +
                (from == contents.r2From.end() ? std::string("padrão") : from->second) + ")");
        }
    }
    const std::string announcement =
        kelthar::programFolder() + std::string(kelthar::passthrough::kAnnouncementFile);
    say("mensagem: " + kelthar::announcementProblem(announcement).value_or(announcement));
    std::cout << "componente: " << shown(line.value("component")) << std::endl;
    return kelthar::kExitOk;
}

// Whether Qt has anything to show a window on: a display named, or a platform chosen outright.
bool displayNamed() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// Shows why the program cannot start: on standard error, and in a box where there is a screen to show it on.
// The box goes at OK, at a request to end (SIGTERM, SIGINT, SIGHUP) or after kStartFailureBoxLimit; the
// program then ends with the start failure's code, 1.
int showStartFailure(const QString& message, kelthar::QuitSignals& quitSignals) {
    std::cerr << "kelthar: " << shown(message.toStdString()) << std::endl;
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return kelthar::kExitCannotStart;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Kelthar"), message, QMessageBox::Ok);
    QObject::connect(&quitSignals, &kelthar::QuitSignals::received, &box, &QMessageBox::reject);
    QTimer::singleShot(kStartFailureBoxLimit, &box, &QMessageBox::reject);
    box.exec();
    return kelthar::kExitCannotStart;
}

// The program with its window.
int runWindow(char* program, const kelthar::CommandLine& line) {
    char* qtArgv[] = {program, nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("kelthar"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kelthar"));  // matches kelthar.desktop and its icon

    // Asked to end by the session or from a terminal: from here on the program ends as it should at every
    // stage, the start failure's box and the window's close steps included.
    kelthar::QuitSignals quitSignals(kQuitSignals);
    kelthar::Session session(line);
    std::unique_ptr<kelthar::Form1> form;
    try {
        kelthar::telephony::Component& component = session.open();
        form = std::make_unique<kelthar::Form1>(
            component, ports, szRetorno, kelthar::Form1Options{line.value("a-number"), session.out().stream()});
    } catch (const std::exception& failure) {
        return showStartFailure(QString::fromUtf8(failure.what()), quitSignals);
    }
    session.attach(form->program(), line.isSet("log-stdout"));

    // Asked to end: the window closes as if the user had closed it.
    QObject::connect(&quitSignals, &kelthar::QuitSignals::received, form.get(), &QWidget::close);
    // The display went away: Qt ends the process from inside the event loop; the close steps run first.
    kelthar::watchDisplayLoss([window = QPointer<kelthar::Form1>(form.get())] {
        if (window) window->closeWithoutDisplay();
    });

    form->FormCreate();
    form->show();
    if (!session.started()) {
        // Nothing usable under a service manager: the close steps, then a failed start.
        form->close();
        session.detach();
        form.reset();
        return kelthar::kExitCannotStart;
    }
    QTimer::singleShot(0, form.get(), &kelthar::Form1::startDelivery);
    const int result = QApplication::exec();

    session.detach();
    form.reset();  // the window goes before the component and the tables
    return result;
}

// The same program without a window or a display. No one sees a log view here, so the log's lines always
// go to standard output, as with --log-stdout.
int runHeadless(char* program, const kelthar::CommandLine& line) {
    char* qtArgv[] = {program, nullptr};
    QCoreApplication app(qtArgc, qtArgv);
    kelthar::QuitSignals quitSignals(kQuitSignals);
    kelthar::Session session(line);
    std::unique_ptr<kelthar::HeadlessHost> host;
    try {
        kelthar::telephony::Component& component = session.open();
        host = std::make_unique<kelthar::HeadlessHost>(component, ports, szRetorno, line.value("a-number"),
                                                       session.out().stream());
    } catch (const std::exception& failure) {
        std::cerr << "kelthar: " << shown(failure.what()) << std::endl;
        return kelthar::kExitCannotStart;
    }
    session.attach(host->program(), true);
    QObject::connect(&quitSignals, &kelthar::QuitSignals::received, host.get(),
                     &kelthar::HeadlessHost::close);

    host->start();
    if (!session.started()) {
        // Nothing usable under a service manager: the close steps, then a failed start.
        host->close();
        session.detach();
        host.reset();
        return kelthar::kExitCannotStart;
    }
    const int result = QCoreApplication::exec();

    session.detach();
    host.reset();  // the program goes before the component and the tables
    return result;
}

}  // namespace

int main(int argc, char* argv[]) {
    // First of all: SIGUSR1 (logrotate's) must never end the program, however early it comes.
    kelthar::installReopenSignal();
    // Before anything opens a file: a closed standard descriptor would be handed to it.
    kelthar::openStandardDescriptors();
    // Under a service manager, each error line carries the journal's priority, as the log's lines do.
    static kelthar::JournalErrorLines errorLines(std::cerr, STDERR_FILENO);
    // A collector of --log-stdout that goes away must not take the relay down with it.
    std::signal(SIGPIPE, SIG_IGN);
    std::setlocale(LC_TIME, "");  // the log's time of day follows the user's regional settings

    kelthar::CommandLine line;
    try {
        const std::vector<std::string_view> args(argv + 1, argv + argc);
        line = kelthar::parseCommandLine(args);
        line.setDefault("component", kelthar::defaultComponent());
        if (line.help) {
            std::cout << kelthar::helpText() << std::flush;
            return kelthar::kExitOk;
        }
        if (line.version) {
            std::cout << "kelthar " KELTHAR_VERSION << std::endl;
            return kelthar::kExitOk;
        }
        if (line.isSet("status")) return kelthar::queryStatus(std::cout, std::cerr, line.isSet("json"));
        if (line.isSet("json")) throw kelthar::UsageError("--json só vale com --status");
        std::string settingsPath;
        const auto settings = applySettingsFile(line, settingsPath);
        checkSettings(line, settings);
        kelthar::setAnnouncementFolder(line.value("announcement-folder"));
        if (line.isSet("check-config")) return checkConfig(line, settings, settingsPath);
    } catch (const kelthar::UsageError& mistake) {
        std::cerr << "kelthar: " << shown(mistake.what()) << std::endl;
        return kelthar::kExitUsage;
    } catch (const kelthar::SettingsError& mistake) {
        std::cerr << "kelthar: " << shown(mistake.what()) << std::endl;
        return kelthar::kExitUsage;
    }
    kelthar::silenceQtNoise();  // before the application object: its constructor speaks too
    if (line.isSet("headless")) return runHeadless(argv[0], line);
    if (!displayNamed()) {
        std::cerr
            << "kelthar: não há tela para a janela (DISPLAY, WAYLAND_DISPLAY e QT_QPA_PLATFORM vazios); "
               "use --headless para rodar sem janela"
            << std::endl;
        return kelthar::kExitCannotStart;
    }
    return runWindow(argv[0], line);
}
