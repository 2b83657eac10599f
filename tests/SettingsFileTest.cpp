// The settings file: what each line gives, and the `FILE:LINE: what is wrong` of every mistake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/SettingsFile.h"

namespace kelthar::testing {
namespace {

// Checks the settings parser with tables of small file texts, each run through a parameterized
// test that compares either the parsed result or the exact error message. Program options go
// through parseSettings and are flattened to one string by shown(); the spans' R2 keys go through
// parseSettingsFile and are reduced by changed() to what differs from a default span. A refused
// text surfaces as a SettingsError, so each test body has one path for acceptance and one for
// refusal. The last test checks separately that each R2 key keeps the file and line it came from.
// Both tables append this shared text to the key's name when a value is empty.
const std::string kEmpty = "está vazio: dê um valor ou tire a chave, que fica com o padrão";

struct FileCase {
    const char* name;
    std::string text;
    // In the order the parser returns them, since the comparison is on the whole string. Left
    // empty both when nothing is set and when the file is refused.
    std::string set;    // "option=value;" per setting given, flags as "option;"
    // Empty means the text must be accepted; otherwise it must match to the last character, line
    // number included.
    std::string error;  // the message, when the file is refused
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FileCase. Failures then print the case's name instead of the object's raw bytes.
void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.name;
}

std::string shown(const std::vector<Setting>& settings) {
    std::string text;
    // The parentheses keep the choice to the "=value" part alone: a flag gives "release-network;",
    // a valued option "a-number=1133330000;".
    for (const Setting& s : settings) text += s.option + (s.flag ? "" : "=" + s.value) + ";";
    return text;
}

class SettingsFileCase : public ::testing::TestWithParam<FileCase> {};

TEST_P(SettingsFileCase, GivesItsSettingsOrSaysWhereItIsWrong) {
    const FileCase& c = GetParam();
    try {
        // When the parser throws, this comparison never completes, so a refused case's `set` is
        // not checked.
        EXPECT_EQ(shown(parseSettings(c.text, "k.conf")), c.set);
        // Reached only when nothing was thrown: a case that expects a message fails here if its
        // text was accepted.
        EXPECT_EQ(c.error, "");
    } catch (const SettingsError& error) {
        // Also catches the opposite surprise: a text that should be accepted but is refused
        // compares its message with "" and fails showing it.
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
        FileCase{"UnknownSection", "[telefone]\n", "", "k.conf:1: seção desconhecida: [telefone]"},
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
        // An empty value never stands for "off": the key is left out for that.
        FileCase{"EmptyPath", "[programa]\ncdr =\n", "", "k.conf:2: cdr " + kEmpty},
        FileCase{"EmptyYesNo", "[programa]\nliberar-rede = \n", "", "k.conf:2: liberar-rede " + kEmpty},
        FileCase{"EmptyCount", "[programa]\nrastro-r2-mb=\n", "", "k.conf:2: rastro-r2-mb " + kEmpty},
        FileCase{"Duplicate", "[programa]\nlog = a\n[programa]\nlog = b\n", "", "k.conf:4: chave repetida: log"}),
    [](const auto& info) { return std::string(info.param.name); });

// The spans' R2 sections: each key's value as the span's settings then hold it, or the message.
struct R2Case {
    const char* name;
    std::string text;
    // A key written with its default value does not appear here, so an empty string does not mean
    // that the section was empty.
    std::string network;  // "key=value;" for every key of [rede] whose value is not the default
    std::string pabx;     // the same for [pabx]
    std::string error;
};

void PrintTo(const R2Case& c, std::ostream* out) {
    *out << c.name;
}

// The keys whose shown value differs from a span left at its defaults.
std::string changed(const telephony::R2SpanSettings& span) {
    // The baseline is a freshly constructed span, so the expected strings depend on the defaults
    // in R2SpanSettings.
    const telephony::R2SpanSettings defaults;
    std::string text;
    // The output follows the order of r2Keys(), not that of the file. Comparing the shown text
    // lets one loop cover numbers, yes/no values and lists alike.
    for (const R2Key& key : r2Keys())
        if (key.show(span) != key.show(defaults)) text += std::string(key.name) + "=" + key.show(span) + ";";
    return text;
}

class R2SectionCase : public ::testing::TestWithParam<R2Case> {};

TEST_P(R2SectionCase, SetsEachSpanOrSaysWhereItIsWrong) {
    const R2Case& c = GetParam();
    try {
        const SettingsFileContents contents = parseSettingsFile(c.text, "k.conf");
        // Index 0 is the [rede] span and index 1 the [pabx] span. Checking both also proves that a
        // key in one section leaves the other at its defaults.
        EXPECT_EQ(changed(contents.r2[0]), c.network);
        EXPECT_EQ(changed(contents.r2[1]), c.pabx);
        EXPECT_TRUE(contents.settings.empty()) << "no R2 key sets a program option";
        EXPECT_EQ(c.error, "");
    } catch (const SettingsError& error) {
        EXPECT_EQ(error.what(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, R2SectionCase,
    ::testing::Values(
        R2Case{"EmptySectionsKeepTheDefaults", "[rede]\n[pabx]\n", "", "", ""},
        R2Case{"EveryKeyOnOneSpan",
               "[pabx]\nvariante = MX\ncategoria = collect_call\n"
               "categorias-aceitas = national_subscriber, test_equipment\nmax-ani = 0\nmax-dnis = 80\n"
               "ani-primeiro = não\ntempo-mf-volta = 3000\ntempo-pulso-tarifacao = 150\nlimiar-mf = 10\n"
               "atendimento-duplo = sim\naceitar-imediato = sim\npular-categoria = sim\ntarifar = não\n"
               "liberacao-forcada = sim\naceitar-a-cobrar = não\n",
               "",
               "variante=MX;categoria=collect_call;categorias-aceitas=national_subscriber, test_equipment;"
               "max-ani=0;max-dnis=80;ani-primeiro=não;tempo-mf-volta=3000;tempo-pulso-tarifacao=150;"
               "limiar-mf=10;atendimento-duplo=sim;aceitar-imediato=sim;pular-categoria=sim;tarifar=não;"
               "liberacao-forcada=sim;aceitar-a-cobrar=não;",
               ""},
        R2Case{"SameKeyOnBothSpans", "[rede]\nvariante = AR\n[pabx]\nvariante = ITU\n", "variante=AR;",
               "variante=ITU;", ""},
        R2Case{"AllCategoriesByName", "[rede]\ncategorias-aceitas = todas\n", "", "", ""},
        R2Case{"UnknownVariant", "[rede]\nvariante = br\n", "", "",
               "k.conf:2: variante não é uma variante conhecida: br (use AR, BR, CN, CZ, CO, EC, ID, ITU, MX, PH, "
               "VE)"},
        R2Case{"UnknownCategoryInTheList", "[pabx]\ncategorias-aceitas = collect_call,, national_subscriber\n", "",
               "",
               "k.conf:2: categorias-aceitas não é uma categoria conhecida:  (use national_subscriber, "
               "national_priority_subscriber, international_subscriber, international_priority_subscriber, "
               "collect_call, test_equipment)"},
        R2Case{"DnisOfNoDigits", "[rede]\nmax-dnis = 0\n", "", "",
               "k.conf:2: max-dnis aceita um número de 1 a 80, não 0"},
        R2Case{"AniPastTheStacksLimit", "[rede]\nmax-ani = 81\n", "", "",
               "k.conf:2: max-ani aceita um número de 0 a 80, não 81"},
        R2Case{"NegativeTimeout", "[rede]\ntempo-mf-volta = -5\n", "", "",
               "k.conf:2: tempo-mf-volta aceita um número de 0 a 600000, não -5"},
        R2Case{"BadYesNo", "[pabx]\ntarifar = talvez\n", "", "", "k.conf:2: tarifar aceita sim ou não, não talvez"},
        R2Case{"EmptyValue", "[rede]\nvariante =\n", "", "", "k.conf:2: variante " + kEmpty},
        R2Case{"DuplicateInOneSpan", "[rede]\nmax-ani = 4\n[pabx]\nmax-ani = 4\n[rede]\nmax-ani = 5\n", "",
               "", "k.conf:6: chave repetida: max-ani"},
        R2Case{"ProgramKeyInASpan", "[rede]\nlog = a\n", "", "", "k.conf:2: chave desconhecida na seção [rede]: log"},
        R2Case{"SpanKeyInTheProgram", "[programa]\nvariante = BR\n", "", "",
               "k.conf:2: chave desconhecida na seção [programa]: variante"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same key goes in both sections, [pabx] first, so values or origins swapped between spans
// would show.
TEST(SettingsFile, EachSpanKeyRemembersItsLine) {
    const SettingsFileContents contents =
        parseSettingsFile("[pabx]\n\nmax-dnis = 4\n[rede]\nmax-dnis = 10\n", "k.conf");
    EXPECT_EQ(contents.r2[0].maxDnis, 10);
    EXPECT_EQ(contents.r2[1].maxDnis, 4);
    EXPECT_EQ(contents.r2From.at("pabx.max-dnis"), "k.conf:3");
    EXPECT_EQ(contents.r2From.at("rede.max-dnis"), "k.conf:5");
}

}  // namespace
}  // namespace kelthar::testing
