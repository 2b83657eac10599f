#pragma once
// The words of scenario files that stand for values, read by the parser and written by the printer from
// the same rows.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sim/CallPlan.h"
#include "telephony/Component.h"

namespace kelthar::sim::words {

template <typename Value>
struct Word {
    std::string_view word;
    Value value;
};

inline constexpr std::array<Word<Side>, 2> kSides{{{"rede", Side::Network}, {"pabx", Side::Pabx}}};

inline constexpr std::array<Word<CallPlan::Answer>, 5> kBehaviours{{
    {"atende", CallPlan::Answer::AfterRings},
    {"ocupado", CallPlan::Answer::Busy},
    {"recusa", CallPlan::Answer::Reject},
    {"nao-atende", CallPlan::Answer::Never},
    {"fax", CallPlan::Answer::Fax},
}};

inline constexpr std::array<Word<telephony::UserAction>, 2> kWindowActions{{
    {"fecha", telephony::UserAction::CloseWindow},
    {"mostra-log", telephony::UserAction::DumpLog},
}};

inline constexpr std::array<Word<bool>, 2> kService{{{"fora-de-servico", false}, {"em-servico", true}}};

inline constexpr std::array<Word<bool>, 2> kAlarmStates{{{"ativa", true}, {"limpa", false}}};

// The row of a table that has this word, or none.
template <typename Row, std::size_t N>
const Row* findRow(const std::array<Row, N>& rows, std::string_view word) {
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.word == word; });
    return row == rows.end() ? nullptr : &*row;
}

template <typename Value, std::size_t N>
std::optional<Value> valueOf(const std::array<Word<Value>, N>& table, std::string_view word) {
    const auto* row = findRow(table, word);
    return row ? std::optional<Value>(row->value) : std::nullopt;
}

// Every value of a table has a row: the printer never misses one.
template <typename Value, std::size_t N>
std::string_view wordOf(const std::array<Word<Value>, N>& table, Value value) {
    return std::find_if(table.begin(), table.end(), [&](const auto& r) { return r.value == value; })->word;
}

// "a, b, c ou d", as messages list what was expected.
template <typename Range>
std::string choices(const Range& names) {
    std::string out;
    std::size_t i = 0;
    for (const auto& name : names) {
        if (i > 0) out += i + 1 == std::size(names) ? " ou " : ", ";
        out += name;
        ++i;
    }
    return out;
}

// The words of a table's rows, listed as choices().
template <typename Row, std::size_t N>
std::string wordsOf(const std::array<Row, N>& rows) {
    std::array<std::string_view, N> names;
    std::transform(rows.begin(), rows.end(), names.begin(), [](const Row& r) { return r.word; });
    return choices(names);
}

}  // namespace kelthar::sim::words
