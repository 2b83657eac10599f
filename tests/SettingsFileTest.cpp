// The settings file: what each line gives, and the `FILE:LINE: what is wrong` of every mistake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/SettingsFile.h"

namespace kelthar::testing {
namespace {

struct FileCase {
    const char* name;
    std::string text;
    std::string set;    // "option=value;" per setting given, flags as "option;"
    std::string error;  // the message, when the file is refused
};

void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.name;
}

std::string shown(const std::vector<Setting>& settings) {
    std::string text;
    for (const Setting& s : settings) text += s.option + (s.flag ? "" : "=" + s.value) + ";";
    return text;
}

class SettingsFileCase : public ::testing::TestWithParam<FileCase> {};

TEST_P(SettingsFileCase, GivesItsSettingsOrSaysWhereItIsWrong) {
    const FileCase& c = GetParam();
    try {
        EXPECT_EQ(shown(parseSettings(c.text, "k.conf")), c.set);
        EXPECT_EQ(c.error, "");
    } catch (const SettingsError& error) {
        EXPECT_EQ(error.what(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsFileCase,
    ::testing::Values(
        FileCase{"EmptyChangesNothing", "", "", ""},
        FileCase{"CommentsAndBlanks", "# nada\n\n; nada\n[programa]\n", "", ""},
        FileCase{"EveryProgramKey",
                 "[programa]\nnumero-a = 1133330000\npasta-mensagem = /var/lib/kelthar\r\nlog=/var/log/k.log\n"
                 "cdr = /var/log/c.csv\nliberar-rede = sim\n",
                 "a-number=1133330000;announcement-folder=/var/lib/kelthar;log-file=/var/log/k.log;"
                 "cdr=/var/log/c.csv;release-network;",
                 ""},
        FileCase{"NoIsTheDefault", "[programa]\nliberar-rede = não\n", "", ""},
        FileCase{"UnknownKey", "[programa]\n\nnumero-b = 1\n", "", "k.conf:3: chave desconhecida na seção "
                                                                 "[programa]: numero-b"},
        FileCase{"UnknownSection", "[rede]\n", "", "k.conf:1: seção desconhecida: [rede]"},
        FileCase{"KeyBeforeAnySection", "log = a\n", "", "k.conf:1: a chave log vem antes de qualquer seção"},
        FileCase{"UnclosedSection", "[programa\n", "", "k.conf:1: falta o ']' que fecha a seção"},
        FileCase{"NotAKeyLine", "[programa]\nlog\n", "", "k.conf:2: esperava 'chave = valor' ou '[seção]'"},
        FileCase{"BadANumber", "[programa]\nnumero-a = 11abc\n", "",
                 "k.conf:2: numero-a precisa de exatamente dez dígitos: 11abc"},
        FileCase{"BadYesNo", "[programa]\nliberar-rede = talvez\n", "",
                 "k.conf:2: liberar-rede aceita sim ou não, não talvez"},
        FileCase{"TraceKeys", "[programa]\nrastro-r2 = /var/log/kelthar/r2\nrastro-r2-arquivos = 500\nrastro-r2-mb = 50\n",
                 "r2-trace=/var/log/kelthar/r2;r2-trace-files=500;r2-trace-mb=50;", ""},
        FileCase{"ZeroCount", "[programa]\nrastro-r2-arquivos = 0\n", "",
                 "k.conf:2: rastro-r2-arquivos precisa de um número inteiro positivo: 0"},
        FileCase{"NotACount", "[programa]\nrastro-r2-mb = 10MB\n", "",
                 "k.conf:2: rastro-r2-mb precisa de um número inteiro positivo: 10MB"},
        FileCase{"EmptyPath", "[programa]\ncdr =\n", "", "k.conf:2: cdr está vazio"},
        FileCase{"Duplicate", "[programa]\nlog = a\n[programa]\nlog = b\n", "", "k.conf:4: chave repetida: log"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFile, AMissingFileIsNoneOnlyWhereItMayBeMissing) {
    EXPECT_TRUE(readSettingsFile("/nonexistent/kelthar.conf", true).empty());
    try {
        readSettingsFile("/nonexistent/kelthar.conf", false);
        ADD_FAILURE() << "a named file that is missing must stop the program";
    } catch (const SettingsError& error) {
        EXPECT_EQ(std::string(error.what()), "/nonexistent/kelthar.conf: não foi possível ler: No such file or directory");
    }
}

}  // namespace
}  // namespace kelthar::testing
