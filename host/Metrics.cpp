/*
 * Copies the program's figures into a snapshot and turns a snapshot into the text a metrics
 * scraper reads, in the older Prometheus format or in OpenMetrics. takeMetrics() reads the live
 * port status and call records; metricsText() needs just the snapshot, the format and the current
 * time, so it can run without touching the live objects. Writer holds the differences between the
 * formats, and kFamilies the name, kind and help of what is written. A family is opened with
 * family() and its samples follow before the next one is opened.
 */
#include "host/Metrics.h"

#include "host/PlainNumbers.h"
#include "telephony/TextCodec.h"

namespace kelthar {

namespace {

enum class Kind : std::uint8_t { Gauge, Counter, Info };

// One metric family: its name (a counter's samples add "_total", an info's "_info"), its kind and its help.
struct Family {
    std::string_view name;
    Kind kind;
    std::string_view help;
};

// The value of each enumerator is its row in kFamilies, so both must be kept in the same order.
// The static_assert below compares the sizes alone: two swapped rows would compile and publish
// figures under the wrong names.
enum class F : std::uint8_t {
    Build,
    Uptime,
    SnapshotAge,
    Health,
    LibraryStarted,
    CallsUp,
    Ports,
    PortsUsable,
    Calls,
    Seizures,
    Answers,
    Alarm,
    AlarmSeconds,
    Slips,
    DroppedCalls,
    BufferTroubles,
    PassedThrough,
};

constexpr std::array<Family, 17> kFamilies{{
    {"kelthar_build", Kind::Info, "Versão do programa e componente em uso"},
    {"kelthar_uptime_seconds", Kind::Gauge, "Tempo desde a partida do programa, em segundos"},
    {"kelthar_snapshot_age_seconds", Kind::Gauge,
     "Idade dos números servidos, em segundos (cresce quando a thread do relé não responde)"},
    {"kelthar_health", Kind::Gauge, "Saúde: 0 normal, 1 degradado, 2 crítico (o código de saída de --status)"},
    {"kelthar_library_started", Kind::Gauge, "1 quando a biblioteca da placa foi iniciada"},
    {"kelthar_calls_up", Kind::Gauge, "Chamadas em curso (portas da rede com chamada)"},
    {"kelthar_ports", Kind::Gauge, "Portas por span e estado, como --status mostra"},
    {"kelthar_ports_usable", Kind::Gauge, "Portas que uma chamada pode usar, por span"},
    {"kelthar_calls", Kind::Counter,
     "Chamadas terminadas, por direção e resultado (as colunas direction e outcome do registro de chamadas)"},
    {"kelthar_call_seizures", Kind::Counter, "Ocupações (chamadas começadas), por direção"},
    {"kelthar_call_answers", Kind::Counter, "Chamadas atendidas, por direção"},
    {"kelthar_span_alarm", Kind::Gauge, "1 enquanto o alarme da span está ligado"},
    {"kelthar_span_alarm_seconds", Kind::Gauge, "Há quanto tempo o alarme da span está ligado, em segundos (0 desligado)"},
    {"kelthar_line_slips", Kind::Counter, "Escorregamentos (problema de sincronismo) contados na span"},
    {"kelthar_line_dropped_calls", Kind::Counter, "Chamadas derrubadas pela pilha R2 da placa, por span"},
    {"kelthar_line_buffer_troubles", Kind::Counter,
     "Episódios de falha nos buffers de áudio das portas da span (overrun, underrun, tx_full)"},
    {"kelthar_passed_through_calls", Kind::Counter,
     "Chamadas passadas adiante terminadas, por categoria e leitura dos números (as colunas category e numbers "
     "do registro de chamadas)"},
}};
static_assert(kFamilies.size() == static_cast<std::size_t>(F::PassedThrough) + 1, "a row per family");

// A label's value as both formats escape it. A label must be UTF-8 (a scraper refuses the whole answer
// otherwise): a byte that is not, from a file name say, is written as the log writes it, "\xFF".
std::string labelValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        // A length of 0 marks a byte that does not begin a valid UTF-8 sequence. One byte is then
        // taken all the same, so the loop moves on and ends.
        const std::size_t length = telephony::utf8SequenceLength(text);
        const std::string_view piece = text.substr(0, length == 0 ? 1 : length);
        text.remove_prefix(piece.size());
        // Bytes of a multi-byte sequence are never a quote, a backslash or a newline, so the piece
        // needs no escaping.
        if (piece.size() > 1) {
            out += piece;
            continue;
        }
        const std::string shown = length == 0 ? telephony::escapeText(piece, telephony::EscapeStyle::LogLine)
                                              : std::string(piece);
        // The escaped form of a bad byte passes through here too, so its backslash is doubled:
        // byte FF becomes \xFF, is written as \\xFF, and the scraper reads \xFF back.
        for (const char c : shown) {
            if (c == '\\' || c == '"') out += '\\';
            if (c == '\n') out += "\\n";
            else out += c;
        }
    }
    return out;
}

// A raw newline would end the HELP line early and leave the rest of the text as a broken line of
// its own.
std::string helpText(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

std::string number(double value) {
    return decimal(value, 3);
}

// Gathers the whole answer in one string. family() must come before the first sample(), which
// reads the name and kind through family_; finish() comes last, as it moves the text out.
class Writer {
public:
    explicit Writer(Exposition format) : format_(format) {}

    // Writes the two header lines, whose name depends on the format. The counter kelthar_calls is
    // declared as kelthar_calls_total in the older format and as kelthar_calls in OpenMetrics;
    // kelthar_build becomes a gauge named kelthar_build_info in the older one and keeps its name,
    // with type info, in the other.
    void family(F which) {
        family_ = &kFamilies[static_cast<std::size_t>(which)];
        // The older format knows no info kind, and names a counter by its samples.
        const bool open = format_ == Exposition::OpenMetrics;
        std::string_view type = "gauge";
        std::string name(family_->name);
        if (family_->kind == Kind::Counter) {
            type = "counter";
            if (!open) name += "_total";
        }
        if (family_->kind == Kind::Info) {
            if (open) type = "info";
            else name += "_info";
        }
        out_ += "# HELP " + name + " " + helpText(family_->help) + "\n";
        out_ += "# TYPE " + name + " " + std::string(type) + "\n";
    }

    // `labels` as written between the braces, already escaped; empty: none.
    void sample(const std::string& labels, const std::string& value) {
        // The suffix depends on the kind alone, not on the format: a counter's samples end in
        // "_total" in both, whichever name the header used.
        out_ += family_->name;
        if (family_->kind == Kind::Counter) out_ += "_total";
        if (family_->kind == Kind::Info) out_ += "_info";
        if (!labels.empty()) out_ += "{" + labels + "}";
        out_ += " " + value + "\n";
    }
    void sample(const std::string& labels, std::uint64_t value) { sample(labels, std::to_string(value)); }

    std::string finish() {
        // OpenMetrics requires this marker as the last line, so that a scraper can tell a complete
        // answer from a cut one.
        if (format_ == Exposition::OpenMetrics) out_ += "# EOF\n";
        return std::move(out_);
    }

private:
    Exposition format_;
    const Family* family_ = nullptr;
    std::string out_;
};

std::string spanLabel(int span) {
    return "span=\"" + std::to_string(span) + "\"";
}

// Both alarm families take their labels from here, so the state and the duration of one alarm
// carry the same label set and can be matched in a query.
std::string alarmLabels(int span, const telephony::AlarmRow& row) {
    return spanLabel(span) + ",alarm=\"" + labelValue(row.name) + "\",code=\"" + std::to_string(row.code) + "\"";
}

// A negative count becomes 0; cast directly, -1 would turn into 18446744073709551615.
std::uint64_t whole(int n) {
    return static_cast<std::uint64_t>(n < 0 ? 0 : n);
}

}  // namespace

// Reads the live status, so it belongs on the thread that owns it. `records` may be null: the call
// counts then keep the values a new snapshot has.
MetricsSnapshot takeMetrics(const PortStatus& status, const CallRecords* records, const ProgramIdentity& who,
                            std::chrono::steady_clock::time_point now) {
    MetricsSnapshot shot;
    shot.version = who.version;
    shot.component = who.component;
    shot.taken = now;
    // Fixed when the snapshot is taken. It stands still between snapshots, while the age worked
    // out in metricsText() goes on growing.
    shot.uptimeSeconds = std::chrono::duration<double>(now - who.started).count();
    const HealthSummary summary = summarize(status);
    shot.health = summary.health;
    shot.libraryStarted = summary.libraryStarted;
    shot.callsUp = summary.callsUp;
    for (std::int32_t p = 1; p <= passthrough::kPorts; ++p) {
        const auto span = static_cast<std::size_t>(spanOf(p));
        // Every port adds to exactly one state of its span, usable or not, so the states of a span
        // add up to its number of ports.
        ++shot.portsByState[span][static_cast<std::size_t>(status.port(p).state)];
        if (status.usable(p)) ++shot.usablePorts[span];
    }
    for (int span = 1; span <= kSpans; ++span) {
        const auto s = static_cast<std::size_t>(span);
        for (std::size_t i = 0; i < telephony::kAlarms.size(); ++i) {
            const auto& since = status.alarmsSince(span)[i];
            // A duration is stored when the alarm's bit is on and its start is known; otherwise
            // the entry stays empty. metricsText() takes a stored value to mean that the alarm is
            // on.
            if ((status.alarms(span) & telephony::kAlarms[i].code) != 0 && since)
                shot.alarmSeconds[s][i] = std::chrono::duration<double>(now - *since).count();
        }
        shot.troubles[s] = status.troubles(span);
    }
    if (records) shot.calls = records->counts();
    return shot;
}

// Looks for the media type anywhere in the header, so other types around it or parameters after it
// do not matter. An empty header gets the older format.
Exposition expositionFor(std::string_view accept) {
    return accept.find("application/openmetrics-text") != std::string_view::npos ? Exposition::OpenMetrics
                                                                                 : Exposition::PrometheusText;
}

// Samples are written for zero values as well, so a series exists before its first event and a
// rate over it can see the step from 0 to 1.
std::string metricsText(const MetricsSnapshot& shot, Exposition format, std::chrono::steady_clock::time_point now) {
    Writer w(format);
    w.family(F::Build);
    w.sample("version=\"" + labelValue(shot.version) + "\",component=\"" + labelValue(shot.component) + "\"", std::uint64_t{1});
    w.family(F::Uptime);
    w.sample("", number(shot.uptimeSeconds));
    w.family(F::SnapshotAge);
    // A snapshot taken at or after `now` gives 0 instead of a negative age; one taken at 10 s and
    // served at 12.5 s gives 2.5.
    w.sample("", number(now > shot.taken ? std::chrono::duration<double>(now - shot.taken).count() : 0.0));
    w.family(F::Health);
    // The exit code doubles as the metric's value, so a change to the codes in kHealthRows changes
    // what alert rules on this metric see.
    w.sample("", static_cast<std::uint64_t>(rowOf(shot.health).exitCode));
    w.family(F::LibraryStarted);
    w.sample("", std::uint64_t{shot.libraryStarted ? 1U : 0U});
    w.family(F::CallsUp);
    w.sample("", whole(shot.callsUp));

    w.family(F::Ports);
    // Spans count from 1 and element 0 is skipped. The state's own value picks the element, so the
    // order of kPortStates affects just the order of the lines.
    for (int span = 1; span <= kSpans; ++span)
        for (const auto& row : kPortStates)
            w.sample(spanLabel(span) + ",state=\"" + std::string(row.name) + "\"",
                     whole(shot.portsByState[static_cast<std::size_t>(span)][static_cast<std::size_t>(row.state)]));
    w.family(F::PortsUsable);
    for (int span = 1; span <= kSpans; ++span)
        w.sample(spanLabel(span), whole(shot.usablePorts[static_cast<std::size_t>(span)]));

    w.family(F::Calls);
    for (std::size_t d = 0; d < kCallDirections.size(); ++d)
        for (std::size_t o = 1; o < kRecordOutcomes.size(); ++o)  // 0: not ended yet
            w.sample("direction=\"" + std::string(kCallDirections[d]) + "\",outcome=\"" +
                         std::string(kRecordOutcomes[o]) + "\"",
                     shot.calls.ended[d][o]);
    w.family(F::Seizures);
    for (std::size_t d = 0; d < kCallDirections.size(); ++d)
        w.sample("direction=\"" + std::string(kCallDirections[d]) + "\"", shot.calls.seized[d]);
    w.family(F::Answers);
    for (std::size_t d = 0; d < kCallDirections.size(); ++d)
        w.sample("direction=\"" + std::string(kCallDirections[d]) + "\"", shot.calls.answered[d]);

    // The alarms that are states of the span; the one that is only counted is a line trouble below.
    w.family(F::Alarm);
    // Tests whether a duration is present, not its size: an alarm that came on at the very moment
    // of the snapshot has 0.0 seconds and still gives 1.
    for (int span = 1; span <= kSpans; ++span)
        for (std::size_t i = 0; i < telephony::kAlarms.size(); ++i)
            if (telephony::kAlarms[i].spanState)
                w.sample(alarmLabels(span, telephony::kAlarms[i]),
                         shot.alarmSeconds[static_cast<std::size_t>(span)][i] ? 1 : 0);
    w.family(F::AlarmSeconds);
    // An alarm that is off gives 0 here, the same as one that has just come on; the family above
    // tells the two apart.
    for (int span = 1; span <= kSpans; ++span)
        for (std::size_t i = 0; i < telephony::kAlarms.size(); ++i)
            if (telephony::kAlarms[i].spanState)
                w.sample(alarmLabels(span, telephony::kAlarms[i]),
                         number(shot.alarmSeconds[static_cast<std::size_t>(span)][i].value_or(0.0)));
    w.family(F::Slips);
    for (int span = 1; span <= kSpans; ++span)
        w.sample(spanLabel(span), shot.troubles[static_cast<std::size_t>(span)].slips);
    w.family(F::DroppedCalls);
    for (int span = 1; span <= kSpans; ++span)
        w.sample(spanLabel(span), shot.troubles[static_cast<std::size_t>(span)].droppedCalls);
    w.family(F::BufferTroubles);
    for (int span = 1; span <= kSpans; ++span)
        for (const auto& row : telephony::kBufferTroubles)
            w.sample(spanLabel(span) + ",kind=\"" + std::string(row.name) + "\"",
                     shot.troubles[static_cast<std::size_t>(span)].buffers[static_cast<std::size_t>(row.kind)]);
    w.family(F::PassedThrough);
    // Categories run by index, and an index past the end of kR2CategoryNames is labelled
    // kNoCategory instead of reading beyond the table.
    for (std::size_t c = 0; c < kPassedCategories; ++c)
        for (std::size_t r = 0; r < kPassedNumbers.size(); ++r)
            w.sample("category=\"" +
                         std::string(c < telephony::kR2CategoryNames.size() ? telephony::kR2CategoryNames[c] : kNoCategory) +
                         "\",numbers=\"" +
                         std::string(kPassedNumbers[r]) + "\"",
                     shot.calls.passed[c][r]);
    return w.finish();
}

}  // namespace kelthar
