/*
 * Turns a settings text of [section] headers and "key = value" lines into checked values, stopping
 * at the first mistake with its place in the text. parseSettingsFile() looks each key up in one of
 * two tables. Program keys become entries under their option's name, in the order they are
 * written; keys of an R2 section go through their row's reader straight into that span's settings.
 * The readers answer a refusal as text and the parser adds key, name and line before throwing.
 * Each R2 row also carries the function that shows the value again.
 */
#include "host/SettingsFile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "host/Settings.h"
#include "host/ToneKeys.h"

namespace kelthar {

namespace {

using Kind = SettingKey::Kind;
using telephony::ToneKind;

// A row ties a section and key to an option name, and its kind picks the check in
// parseSettingsFile(). The array size is written by hand: one row too many does not compile, while
// a size left too large adds blank rows at the end.
constexpr std::array<SettingKey, 10> kKeys{{
    {"programa", "componente", "component", Kind::Text,
     "componente da placa, como em --component (dahdi:3,4 para o par de spans 3 e 4)"},
    {"programa", "numero-a", "a-number", Kind::Digits10, "número A dado a todas as portas na partida"},
    {"programa", "pasta-mensagem", "announcement-folder", Kind::Text,
     "pasta onde está a Mensagem.wav (padrão: a pasta do executável)"},
    {"programa", "log", "log-file", Kind::Text, "arquivo onde cada linha do log é acrescentada"},
    {"programa", "cdr", "cdr", Kind::Text, "arquivo CSV dos registros de chamadas"},
    {"programa", "metricas", "metrics", Kind::Text,
     "[endereço:]porta onde as métricas são servidas (sem endereço, só na própria máquina)"},
    {"programa", "liberar-rede", "release-network", Kind::YesNo,
     "libera a porta da rede quando a ligação no PABX termina sem atendimento (sim/não)"},
    {"programa", "rastro-r2", "r2-trace", Kind::Text, "pasta onde cada chamada deixa um arquivo com seu rastro R2"},
    {"programa", "rastro-r2-arquivos", "r2-trace-files", Kind::Count,
     "quantos arquivos de rastro R2 ficam, no máximo (os mais antigos saem)"},
    {"programa", "rastro-r2-mb", "r2-trace-mb", Kind::Count,
     "quantos megabytes de rastro R2 ficam, no máximo (os mais antigos saem)"},
}};

// Strips '\r' too, so a text with Windows line ends reads the same: " log = a b\r" gives "log = a
// b". Blanks inside stay. The result is a view into the argument and lives no longer than its
// text.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// --- The spans' R2 keys: how each value is read and shown ------------------------------------------------

using telephony::R2SpanSettings;

// Shown for an optional field that holds no value, that is, one no key has set.
constexpr std::string_view kStackDefault = "padrão do OpenR2";

// Compares the exact spelling: "Sim" or "nao" gives nothing, which the caller turns into a
// refusal.
std::optional<bool> yesNo(std::string_view value) {
    if (value == "sim") return true;
    if (value == "não") return false;
    return std::nullopt;
}

// Accepts plain digits only, so a sign, a blank or a decimal point gives nothing. Both bounds are
// included.
std::optional<int> number(std::string_view value, int least, int most) {
    if (value.empty() || value.size() > 6 ||
        !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    // At most six digits get here, so the value is 999999 or less and std::stoi can neither
    // overflow nor throw. Leading zeros count towards the six: "0000005" has already been refused.
    const int n = std::stoi(std::string(value));
    if (n < least || n > most) return std::nullopt;
    return n;
}

// Answers the position, which callers cast to an enum or use as an index. The name table must
// therefore keep the same order as what it indexes; moving a name there would silently change what
// it selects. The match is exact, case included.
template <typename Names>
std::optional<std::size_t> indexIn(const Names& names, std::string_view value) {
    const auto at = std::find(names.begin(), names.end(), value);
    if (at == names.end()) return std::nullopt;
    return static_cast<std::size_t>(at - names.begin());
}

// Joins the names with ", " for an error message, so the choices offered follow the table the
// value was looked up in.
template <typename Names>
std::string listed(const Names& names) {
    std::string list;
    for (const std::string_view name : names) list += (list.empty() ? "" : ", ") + std::string(name);
    return list;
}

// Readers answer an empty text on success, else the end of a sentence that the parser begins with
// the key's name. The field is a template argument, so each one gets a plain function with the
// signature the table needs. On a refusal the span stays as it was.
template <auto Member>
std::string readYesNo(std::string_view value, R2SpanSettings& span) {
    const auto given = yesNo(value);
    if (!given) return "aceita sim ou não, não " + std::string(value);
    span.*Member = *given;
    return {};
}

// The bounds are template arguments as well, so the range that is checked and the range named in
// the message cannot drift apart.
template <auto Member, int Least, int Most>
std::string readNumber(std::string_view value, R2SpanSettings& span) {
    const auto given = number(value, Least, Most);
    if (!given)
        return "aceita um número de " + std::to_string(Least) + " a " + std::to_string(Most) + ", não " +
               std::string(value);
    span.*Member = *given;
    return {};
}

std::string shown(bool value) {
    return value ? "sim" : "não";
}
std::string shown(int value) {
    return std::to_string(value);
}
// Must stay below the bool and int overloads: for built-in types the inner call finds only
// functions declared before this template.
template <typename T>
std::string shown(const std::optional<T>& value) {
    return value ? shown(*value) : std::string(kStackDefault);
}

// Overload resolution on the field's type picks the form: sim/não, a number, or the stack's
// default when an optional is empty.
template <auto Member>
std::string show(const R2SpanSettings& span) {
    return shown(span.*Member);
}

// The cast relies on kR2VariantCodes listing the codes in the order of the enum's values.
std::string readVariant(std::string_view value, R2SpanSettings& span) {
    const auto at = indexIn(telephony::kR2VariantCodes, value);
    if (!at) return "não é uma variante conhecida: " + std::string(value) + " (use " + listed(telephony::kR2VariantCodes) + ")";
    span.variant = static_cast<telephony::R2Variant>(*at);
    return {};
}

std::string showVariant(const R2SpanSettings& span) {
    return std::string(telephony::codeOf(span.variant));
}

// Shared by the single category and the accepted list, so both refuse a name with the same words.
std::string unknownCategory(std::string_view value) {
    return "não é uma categoria conhecida: " + std::string(value) + " (use " + listed(telephony::kR2CategoryNames) + ")";
}

std::string readCategory(std::string_view value, R2SpanSettings& span) {
    const auto at = indexIn(telephony::kR2CategoryNames, value);
    if (!at) return unknownCategory(value);
    span.category = static_cast<telephony::R2Category>(*at);
    return {};
}

std::string showCategory(const R2SpanSettings& span) {
    return std::string(telephony::nameOf(span.category));
}

// "todas", or names separated by commas.
std::string readAccepted(std::string_view value, R2SpanSettings& span) {
    if (value == "todas") {
        span.accepted = telephony::kAllR2Categories;
        return {};
    }
    // Names gather in a local set first, so a bad name late in the list leaves span.accepted
    // untouched. A name given twice sets the same bit again and does no harm.
    telephony::R2CategorySet set = 0;
    while (true) {
        const auto comma = value.find(',');
        // With no comma left, substr(0, npos) takes the whole rest, which is the last name.
        // Trimming allows blanks around the commas. "todas" is special only as the whole value;
        // inside a list it is looked up like any other name.
        const std::string_view name = trim(value.substr(0, comma));
        const auto at = indexIn(telephony::kR2CategoryNames, name);
        if (!at) return unknownCategory(name);
        set |= telephony::bitOf(static_cast<telephony::R2Category>(*at));
        if (comma == std::string_view::npos) break;
        value = value.substr(comma + 1);
    }
    span.accepted = set;
    return {};
}

// Writes the form readAccepted() takes: "todas" for the full set, else the names in table order,
// whatever order they were given in. An empty set gives an empty text.
std::string showAccepted(const R2SpanSettings& span) {
    if (span.accepted == telephony::kAllR2Categories) return "todas";
    std::string list;
    for (std::size_t i = 0; i < telephony::kR2CategoryNames.size(); ++i)
        if (span.accepted & telephony::bitOf(static_cast<telephony::R2Category>(i)))
            list += (list.empty() ? "" : ", ") + std::string(telephony::kR2CategoryNames[i]);
    return list;
}

// Ten minutes. It has exactly six digits, the longest text number() reads; with a larger bound of
// seven digits, the values above 999999 would still be refused.
constexpr int kLongestWaitMs = 600'000;

// In each row the reader and the shower must name the same field, or the value shown would not be
// the one the key sets. A refused value never reaches the field, so the bounds given here hold for
// whatever comes from a settings text.
constexpr std::array<R2Key, 20> kR2Keys{{
    {"variante", "variante R2 pelo código (BR, AR, MX, ...)", readVariant, showVariant},
    {"categoria", "categoria enviada nas chamadas que a porta faz", readCategory, showCategory},
    {"categorias-aceitas", "categorias aceitas nas chamadas que chegam (todas, ou nomes separados por vírgula)",
     readAccepted, showAccepted},
    {"max-ani", "dígitos do número A pedidos no máximo",
     readNumber<&R2SpanSettings::maxAni, 0, telephony::kR2MaxDigits>, show<&R2SpanSettings::maxAni>},
    {"max-dnis", "dígitos do número B pedidos no máximo",
     readNumber<&R2SpanSettings::maxDnis, 1, telephony::kR2MaxDigits>, show<&R2SpanSettings::maxDnis>},
    {"ani-primeiro", "pede o número A antes do número B (sim/não)", readYesNo<&R2SpanSettings::aniFirst>,
     show<&R2SpanSettings::aniFirst>},
    {"tempo-mf-volta", "espera pelo sinal MF para trás, em ms",
     readNumber<&R2SpanSettings::mfBackTimeoutMs, 0, kLongestWaitMs>, show<&R2SpanSettings::mfBackTimeoutMs>},
    {"tempo-pulso-tarifacao", "duração do pulso de tarifação, em ms",
     readNumber<&R2SpanSettings::meteringPulseTimeoutMs, 0, kLongestWaitMs>,
     show<&R2SpanSettings::meteringPulseTimeoutMs>},
    {"limiar-mf", "limiar de detecção dos tons MF", readNumber<&R2SpanSettings::mfThreshold, 0, kLongestWaitMs>,
     show<&R2SpanSettings::mfThreshold>},
    {"atendimento-duplo", "atende duas vezes, para recusar chamadas a cobrar (sim/não)",
     readYesNo<&R2SpanSettings::doubleAnswer>, show<&R2SpanSettings::doubleAnswer>},
    {"aceitar-imediato", "aceita a chamada sem esperar o número inteiro (sim/não)",
     readYesNo<&R2SpanSettings::immediateAccept>, show<&R2SpanSettings::immediateAccept>},
    {"pular-categoria", "não pede a categoria de quem chama (sim/não)", readYesNo<&R2SpanSettings::skipCategory>,
     show<&R2SpanSettings::skipCategory>},
    {"tarifar", "aceita as chamadas que chegam como tarifadas (sim/não)", readYesNo<&R2SpanSettings::chargeCalls>,
     show<&R2SpanSettings::chargeCalls>},
    {"liberacao-forcada", "desliga as chamadas com liberação forçada (sim/não)",
     readYesNo<&R2SpanSettings::forcedRelease>, show<&R2SpanSettings::forcedRelease>},
    {"aceitar-a-cobrar", "aceita chamadas a cobrar (sim/não)", readYesNo<&R2SpanSettings::allowCollectCalls>,
     show<&R2SpanSettings::allowCollectCalls>},
    {"tom-ocupado", "tom de ocupado: faixa, cadência e ciclos que o confirmam", readTone<ToneKind::Busy>,
     showTone<ToneKind::Busy>},
    {"tom-congestionamento", "tom de congestionamento, tratado como ocupado", readTone<ToneKind::Congestion>,
     showTone<ToneKind::Congestion>},
    {"tom-chamada", "controle de chamada: cada salva conta um toque", readTone<ToneKind::RingBack>,
     showTone<ToneKind::RingBack>},
    {"tom-fax-cng", "fax chamando (CNG)", readTone<ToneKind::FaxCng>, showTone<ToneKind::FaxCng>},
    {"tom-fax-ans", "fax atendendo (CED, ANS, ANSam), contínuo", readTone<ToneKind::FaxAns>,
     showTone<ToneKind::FaxAns>},
}};

// A section of the program exists because some row of kKeys names it, so a new one needs only its
// first row. The R2 sections come from their own list.
bool knownSection(std::string_view section) {
    return std::any_of(kKeys.begin(), kKeys.end(), [&](const SettingKey& k) { return k.section == section; }) ||
           indexIn(kR2Sections, section).has_value();
}

}  // namespace

// Answers a copy, which the caller may keep or reorder freely.
std::vector<SettingKey> settingKeys() {
    return {kKeys.begin(), kKeys.end()};
}

// A view of the static table, valid for as long as the program runs.
std::span<const R2Key> r2Keys() {
    return kR2Keys;
}

// Throws SettingsError at the first mistake. The contents are local until the return, so a caller
// never receives a half-read result. `name` serves only to tell where a line stands.
SettingsFileContents parseSettingsFile(std::string_view text, const std::string& name) {
    SettingsFileContents contents;
    std::vector<Setting>& settings = contents.settings;
    std::vector<std::string> seen;  // "section.key"
    std::string section;
    std::size_t lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        const auto end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        // A last line without '\n' leaves the rest empty, which ends the loop after that line has
        // been handled.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const std::string_view line = trim(raw);
        const std::string at = name + ":" + std::to_string(lineNo);
        // Always throws. The code after each check counts on that, as when it uses a row just
        // compared with end().
        const auto fail = [&](const std::string& what) { throw SettingsError(at + ": " + what); };
        // Comments take a whole line: a '#' or ';' after a value is part of the value. Skipped
        // lines have been counted already, so the numbers in messages match the text.
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            if (line.back() != ']') fail("falta o ']' que fecha a seção");
            // A lone "[" has failed the check above, since its last character is not ']'. The line
            // thus has at least two characters and size() - 2 cannot wrap around.
            section = std::string(trim(line.substr(1, line.size() - 2)));
            if (!knownSection(section)) fail("seção desconhecida: [" + section + "]");
            continue;
        }
        // Only the first '=' separates, so a value may hold others: "log = /a=b" gives the key
        // "log" and the value "/a=b".
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) fail("esperava 'chave = valor' ou '[seção]'");
        const std::string key(trim(line.substr(0, equals)));
        const std::string value(trim(line.substr(equals + 1)));
        if (section.empty()) fail("a chave " + key + " vem antes de qualquer seção");
        // Called after the unknown and repeated key checks, so that those mistakes are reported
        // first, and before the value is read.
        const auto empty = [&] {
            if (value.empty()) fail(key + " está vazio: dê um valor ou tire a chave, que fica com o padrão");
        };
        // The section is part of the id, so two spans may each set the same key. Opening a section
        // again further down does not allow a key to be repeated: "programa.log" is still in
        // `seen`.
        const std::string id = section + "." + key;
        // The section's position in kR2Sections is also the span's index in contents.r2, so the
        // two must keep the same order; at() throws if the index is out of range.
        if (const auto span = indexIn(kR2Sections, section)) {
            const auto r2 = std::find_if(kR2Keys.begin(), kR2Keys.end(), [&](const R2Key& k) { return k.name == key; });
            if (r2 == kR2Keys.end()) fail("chave desconhecida na seção [" + section + "]: " + key);
            if (std::find(seen.begin(), seen.end(), id) != seen.end()) fail("chave repetida: " + key);
            seen.push_back(id);
            empty();
            if (const std::string wrong = r2->read(value, contents.r2.at(*span)); !wrong.empty())
                fail(key + " " + wrong);
            // Recorded only once the value has been accepted, with its "name:line", so that an R2
            // value can be traced back to its line.
            contents.r2From[id] = at;
            continue;
        }
        const auto row = std::find_if(kKeys.begin(), kKeys.end(), [&](const SettingKey& k) {
            return k.section == section && k.name == key;
        });
        if (row == kKeys.end()) fail("chave desconhecida na seção [" + section + "]: " + key);
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) fail("chave repetida: " + key);
        seen.push_back(id);
        empty();
        switch (row->kind) {
            case Kind::Digits10:
                if (!isValidANumber(value)) fail(key + " precisa de exatamente dez dígitos: " + value);
                settings.push_back({std::string(row->option), value, false, at});
                break;
            case Kind::Text:
                settings.push_back({std::string(row->option), value, false, at});
                break;
            case Kind::Count:
                if (positiveCount(value) == 0) fail(key + " precisa de um número inteiro positivo: " + value);
                settings.push_back({std::string(row->option), value, false, at});
                break;
            case Kind::YesNo:
                if (value != "sim" && value != "não") fail(key + " aceita sim ou não, não " + value);
                // "não" adds no entry, just as if the key were absent, but the key still counts as
                // seen. "sim" adds the option with an empty value and its flag set.
                if (value == "sim") settings.push_back({std::string(row->option), {}, true, at});
                break;
        }
    }
    return contents;
}

// A variable that is set but empty counts as unset. Whether the chosen path exists is not looked
// at here.
std::string defaultSettingsFile() {
    const char* named = std::getenv(kSettingsFileVariable);
    return named && named[0] != '\0' ? std::string(named) : std::string(kDefaultSettingsFile);
}

// The reverse lookup, from an option's name to its row. The pointer refers to the static table, so
// it stays valid and must not be freed; nullptr means that no key stands for the option.
const SettingKey* settingKeyFor(std::string_view option) {
    const auto row =
        std::find_if(kKeys.begin(), kKeys.end(), [&](const SettingKey& k) { return k.option == option; });
    return row == kKeys.end() ? nullptr : &*row;
}

}  // namespace kelthar
