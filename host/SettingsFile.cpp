#include "host/SettingsFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/Settings.h"

namespace kelthar {

namespace {

using Kind = SettingKey::Kind;

constexpr std::array<SettingKey, 9> kKeys{{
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

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::vector<SettingKey> settingKeys() {
    return {kKeys.begin(), kKeys.end()};
}

std::vector<Setting> parseSettings(std::string_view text, const std::string& name) {
    std::vector<Setting> settings;
    std::vector<const SettingKey*> seen;
    std::string section;
    std::size_t lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        const auto end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const std::string_view line = trim(raw);
        const std::string at = name + ":" + std::to_string(lineNo);
        const auto fail = [&](const std::string& what) { throw SettingsError(at + ": " + what); };
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            if (line.back() != ']') fail("falta o ']' que fecha a seção");
            section = std::string(trim(line.substr(1, line.size() - 2)));
            if (std::none_of(kKeys.begin(), kKeys.end(), [&](const SettingKey& k) { return k.section == section; }))
                fail("seção desconhecida: [" + section + "]");
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) fail("esperava 'chave = valor' ou '[seção]'");
        const std::string key(trim(line.substr(0, equals)));
        const std::string value(trim(line.substr(equals + 1)));
        if (section.empty()) fail("a chave " + key + " vem antes de qualquer seção");
        const auto row = std::find_if(kKeys.begin(), kKeys.end(), [&](const SettingKey& k) {
            return k.section == section && k.name == key;
        });
        if (row == kKeys.end()) fail("chave desconhecida na seção [" + section + "]: " + key);
        if (std::find(seen.begin(), seen.end(), &*row) != seen.end()) fail("chave repetida: " + key);
        seen.push_back(&*row);
        switch (row->kind) {
            case Kind::Digits10:
                if (!isValidANumber(value)) fail(key + " precisa de exatamente dez dígitos: " + value);
                settings.push_back({std::string(row->option), value, false, at});
                break;
            case Kind::Text:
                if (value.empty()) fail(key + " está vazio");
                settings.push_back({std::string(row->option), value, false, at});
                break;
            case Kind::Count:
                if (positiveCount(value) == 0) fail(key + " precisa de um número inteiro positivo: " + value);
                settings.push_back({std::string(row->option), value, false, at});
                break;
            case Kind::YesNo:
                if (value != "sim" && value != "não") fail(key + " aceita sim ou não, não " + value);
                if (value == "sim") settings.push_back({std::string(row->option), {}, true, at});
                break;
        }
    }
    return settings;
}

std::vector<Setting> readSettingsFile(const std::string& path, bool mayBeMissing) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int error = errno;
        if (mayBeMissing && error == ENOENT) return {};
        throw SettingsError(path + ": não foi possível ler: " + std::strerror(error));
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parseSettings(text.str(), path);
}

}  // namespace kelthar
