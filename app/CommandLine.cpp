/*
 * Checks the program's arguments against one table of options and answers later questions about
 * them; the same table gives the help text. parseCommandLine fills given_ and setDefault adds to
 * defaults_, so value() can prefer the command line, then a default, then the row's fallback. Both
 * lists keep their order and their duplicates, and the lookups settle which entry counts. Stored
 * names point into the table, not into the caller's text.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <array>

#include "host/Settings.h"

namespace kelthar {

namespace {

// The rows stand in the order the help text shows them. The array's count must match them: a
// larger one still compiles and leaves rows with empty names, printed as a bare `--`. Defaults
// quoted in a help text are typed by hand, so changing the 10000 of r2-trace-files means changing
// its sentence too.
constexpr std::array<OptionRow, 20> kOptions{{
    {"component", "NOME[:ARG]", "sim",
     "componente de telefonia: dahdi[:S1,S2] (placa E1 real pelo DAHDI, spans 1 e 2 se não indicadas; o "
     "padrão quando /dev/dahdi/ctl existe), sim[:CENÁRIO] (cartão E1 simulado; o padrão sem DAHDI), "
     "dahdi-sim[:CENÁRIO] (a linha DAHDI sobre um kernel simulado, em tempo real), script:ARQUIVO (roteiro) "
     "ou "
     "null (sem cartão)"},
    {"config", "ARQUIVO", "",
     "arquivo de configuração (padrão /etc/kelthar/kelthar.conf, se existir); as opções da linha de comando "
     "valem sobre ele"},
    {"check-config", "", "",
     "lê o arquivo de configuração, mostra o que seria usado e termina, sem tocar na placa (sai com 2 se o "
     "arquivo tiver erro)"},
    {"log-stdout", "", "", "escreve também cada linha do log na saída padrão"},
    {"log-file", "ARQUIVO", "",
     "acrescenta cada linha do log, com data e hora, ao ARQUIVO (SIGUSR1 o reabre)"},
    {"cdr", "ARQUIVO", "", "grava um registro CSV de cada chamada terminada em ARQUIVO"},
    {"a-number", "DÍGITOS", kDefaultANumber,
     "número A dado a todas as portas na partida (dez dígitos; padrão 1140040000)"},
    {"announcement-folder", "PASTA", "",
     "pasta onde está a Mensagem.wav tocada às chamadas da rede (padrão: a pasta do executável)"},
    {"release-network", "", "",
     "quando a ligação feita no PABX termina sem atendimento, libera também a porta da rede que a originou "
     "(sem esta opção ela fica como a chamada a deixou até quem ligou desligar)"},
    {"r2-trace", "PASTA", "",
     "grava na PASTA um arquivo por chamada e porta com o rastro R2 (sinais de linha e MF nos dois sentidos, "
     "com hora ao milissegundo)"},
    {"r2-trace-files", "N", "10000", "com --r2-trace: no máximo N arquivos; os mais antigos saem (padrão 10000)"},
    {"r2-trace-mb", "N", "200", "com --r2-trace: no máximo N megabytes em todos; os mais antigos saem (padrão 200)"},
    {"headless", "", "",
     "sem janela nem tela: o log vai para a saída padrão; SIGTERM, SIGINT e SIGHUP encerram como fechar a "
     "janela"},
    {"demo", "", "", "cartão simulado: tráfego misto sem fim nas duas spans"},
    {"sim-report", "", "",
     "cartão simulado: cada ação concluída dos extremos remotos vai para a saída de erro"},
    {"virtual-time", "", "",
     "cartão simulado: o tempo só anda quando todos os eventos foram tratados (rápido e repetível, para "
     "testes)"},
    {"status", "", "",
     "mostra o estado das portas, os alarmes das spans e a saúde de cada programa Kelthar em execução e "
     "termina (sem tela); sai com 0 se tudo vai bem, 1 com uma span em alarme ou portas inutilizáveis, 2 sem "
     "porta utilizável, sem programa rodando ou se um não responder"},
    {"metrics", "[ENDEREÇO:]PORTA", "",
     "serve as métricas do programa (formato OpenMetrics/Prometheus) em http://ENDEREÇO:PORTA/metrics; sem "
     "endereço, só na própria máquina (127.0.0.1)"},
    {"json", "", "", "com --status: um documento JSON por programa, uma linha cada (esquema no README)"},
    {"help", "", "", "mostra esta ajuda e termina"},
}};

// Answered by the parser like --help; listed last in the help text.
constexpr OptionRow kVersion{"version", "", "", "mostra a versão e termina"};

// Matches the whole name, with no abbreviations, and gives nullptr for an unknown one. The rows
// live as long as the program, so the pointer can be kept.
const OptionRow* findOption(std::string_view name) {
    if (name == kVersion.name) return &kVersion;
    const auto row = std::find_if(kOptions.begin(), kOptions.end(),
                                  [&](const OptionRow& option) { return option.name == name; });
    return row == kOptions.end() ? nullptr : &*row;
}

}  // namespace

// kVersion is not in this span, though the parser accepts it.
std::span<const OptionRow> programOptions() {
    return kOptions;
}

// Looks at the command line only. After `--demo` this is true while value("demo") is empty; after
// setDefault("demo", "sim") alone it is false while value gives `sim`.
bool CommandLine::isSet(std::string_view name) const {
    return std::any_of(given_.begin(), given_.end(), [&](const Given& g) { return g.name == name; });
}

// A name without a row is ignored. The row's own name is stored because the caller's view may not
// outlive this call.
void CommandLine::setDefault(std::string_view name, std::string value) {
    const OptionRow* row = findOption(name);
    if (row) defaults_.push_back({row->name, std::move(value)});
}

std::string CommandLine::value(std::string_view name) const {
    // Read from the back so that the last one given wins: `--cdr a.csv --cdr b.csv` gives b.csv.
    for (auto g = given_.rbegin(); g != given_.rend(); ++g)
        if (g->name == name) return g->value;
    // A default set later (the settings file's) wins over one set before it (the component found at start).
    for (auto d = defaults_.rbegin(); d != defaults_.rend(); ++d)
        if (d->name == name) return d->value;
    const OptionRow* row = findOption(name);
    return row ? std::string(row->fallback) : std::string();
}

// Throws at the first mistake, so no half-read line comes back. Help does not end the reading:
// `--help --bogus` still throws.
CommandLine parseCommandLine(std::span<const std::string_view> args) {
    CommandLine line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "-h" || arg == "-?") {
            line.help = true;
            continue;
        }
        if (arg == "-v") {
            line.version = true;
            continue;
        }
        if (!arg.starts_with("--") || arg.size() == 2)
            throw UsageError("argumento inesperado: " + std::string(arg) + " (veja kelthar --help)");
        // Only the first `=` divides name from value: in `--cdr=a=b` it is at index 5, the name is
        // the 3 characters from index 2, and the value is `a=b`.
        const std::size_t equals = arg.find('=');
        const std::string_view name = arg.substr(2, equals == std::string_view::npos ? arg.npos : equals - 2);
        const OptionRow* row = findOption(name);
        if (!row) throw UsageError("opção desconhecida: --" + std::string(name) + " (veja kelthar --help)");
        std::string value;
        if (row->valueName.empty()) {
            if (equals != std::string_view::npos)
                throw UsageError("--" + std::string(name) + " não recebe valor");
        } else if (equals != std::string_view::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is consumed whatever it looks like, so `--cdr --demo` names a file
            // `--demo` and does not set demo.
            value = args[++i];
        } else {
            throw UsageError("--" + std::string(name) +
                             " precisa de um valor: " + std::string(row->valueName));
        }
        // An empty value (`--cdr "$UNSET"`) would turn the feature off in silence: leaving the option out
        // does that.
        if (!row->valueName.empty() && value.empty())
            throw UsageError("--" + std::string(name) + " com valor vazio: dê " +
                             std::string(row->valueName) + " ou deixe a opção de fora");
        if (name == "help") line.help = true;
        if (name == "version") line.version = true;
        line.given_.push_back({row->name, std::move(value)});
    }
    return line;
}

std::string helpText() {
    std::string text =
        "Uso: kelthar [OPÇÕES]\n"
        "Relé de chamadas E1/R2 entre a rede pública (portas 1-30) e o PABX (portas 31-60).\n"
        "\n"
        "Opções:\n";
    // The option on the left, its help wrapped to the right of it, within 100 columns.
    constexpr std::size_t kHelpColumn = 28;
    constexpr std::size_t kWidth = 100;
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx): DÍGITOS is 8
    // bytes but 7 columns. Byte counts would misalign rows with accents.
    const auto columns = [](std::string_view utf8) {
        return static_cast<std::size_t>(
            std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    };
    const auto addLine = [&](const OptionRow& row) {
        std::string line = "  --" + std::string(row.name);
        if (!row.valueName.empty()) line += " " + std::string(row.valueName);
        std::size_t used = columns(line);
        std::string_view rest = row.help;
        while (!rest.empty()) {
            // `  --cdr ARQUIVO` fills 15 columns and gets 13 spaces. A left part longer than 26
            // columns gets two, which also keeps the unsigned subtraction from wrapping.
            line.append(used + 2 > kHelpColumn ? 2 : kHelpColumn - used, ' ');
            used = kHelpColumn;
            std::size_t end = rest.size();
            // Moves the end back one space at a time until the piece fits the 72 columns left;
            // each search starts before the current end, so the loop must finish.
            while (used + columns(rest.substr(0, end)) > kWidth) {
                const std::size_t space = rest.rfind(' ', end - 1);
                if (space == std::string_view::npos || space == 0) break;  // one word wider than the line
                end = space;
            }
            line += rest.substr(0, end);
            text += line + "\n";
            // Drops the space the line broke at; the next line starts empty and is padded with the
            // full 28 spaces.
            rest = end < rest.size() ? rest.substr(end + 1) : std::string_view{};
            line.clear();
            used = 0;
        }
    };
    for (const OptionRow& row : kOptions) addLine(row);
    addLine(kVersion);
    // These codes repeat kExitOk, kExitCannotStart and kExitUsage by hand; change them together.
    text +=
        "\n"
        "Saída: 0 depois de um fechamento normal, 1 quando o programa não pode começar, 2 para uma linha de\n"
        "comando que não pode ser usada.\n";
    return text;
}

}  // namespace kelthar
