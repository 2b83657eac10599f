#include "app/QtNoise.h"

#include <unistd.h>

#include <QtGlobal>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/CommandLine.h"

namespace kelthar {

namespace {

enum class Kind {
    Noise,        // harmless: dropped
    NoDisplay,    // the platform plugin's account of a display it cannot open: said once, in Portuguese
    CannotStart,  // Qt's last word before it aborts for want of a display: the program ends with code 1
};

struct Wording {
    std::string_view start;
    Kind kind;
};

constexpr std::array<Wording, 6> kWordings{{
    {"This plugin does not support propagateSizeHints()", Kind::Noise},  // offscreen: the window's fixed size
    {"QStandardPaths: XDG_RUNTIME_DIR not set", Kind::Noise},  // a session without one: Qt makes its own
    {"QStandardPaths: wrong permissions on runtime directory", Kind::Noise},
    {"could not connect to display", Kind::NoDisplay},
    {"Could not load the Qt platform plugin", Kind::NoDisplay},
    {"This application failed to start because no Qt platform plugin", Kind::CannotStart},
}};

const Wording* find(const QString& message) {
    for (const Wording& wording : kWordings)
        if (message.startsWith(
                QLatin1String(wording.start.data(), static_cast<qsizetype>(wording.start.size()))))
            return &wording;
    return nullptr;
}

QtMessageHandler previousHandler = nullptr;

void filterMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const Wording* wording = find(message);
    if (wording && wording->kind == Kind::CannotStart) {
        // Qt would abort: nothing has started yet, so the program ends as any start failure does.
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr,
                     "kelthar: não foi possível abrir a tela%s%s; use --headless para rodar sem janela\n",
                     display ? " " : "", display ? display : "");
        std::fflush(stderr);
        ::_exit(kExitCannotStart);
    }
    if (wording) return;
    if (previousHandler) {
        previousHandler(type, context, message);
    } else {
        const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit();
        std::fprintf(stderr, "%s\n", text.constData());
    }
}

}  // namespace

bool isQtNoise(const QString& message) {
    const Wording* wording = find(message);
    return wording && wording->kind == Kind::Noise;
}

void silenceQtNoise() {
    previousHandler = qInstallMessageHandler(filterMessage);
}

}  // namespace kelthar
