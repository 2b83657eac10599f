#!/bin/sh
# Soak: N mixed calls on all 30 pairs, with E1 alarms, through the real program on the simulated card in
# virtual time. Samples the process's resident memory against the number of log lines as it runs, then
# checks that every call is accounted for in the log and every port ended at rest.
#   tools/soak.sh [CALLS] [SEED] [ALARMS-PER-HOUR] [TALK]
# Defaults: 100000 calls, seed 7, 6 alarms an hour, the usual talk times; TALK=T: callers talk T/3 to T
# seconds once through, which makes long runs shorter. Run from the source folder after a build. KEEP=DIR
# keeps the log and the samples there; SAMPLE_SECONDS=S samples every S seconds (default 60).
# The program runs from a copy, so the build can change while it soaks. A run whose log stops growing for
# ten minutes is stuck: it is stopped and the soak fails. HEADLESS=1 runs it with --headless (which keeps no
# log lines in memory) instead of the window (which keeps up to a million). At the end it gives the resident
# memory once the log has passed what the program keeps (BOUND lines: 1000000 with the window, 0 headless):
# first, last, lowest and highest, which stay level when memory is bounded.
set -eu
calls=${1:-100000}
seed=${2:-7}
alarms=${3:-6}
talk=${4:+conversa-ate $4}
work=${KEEP:-$(mktemp -d)}
mkdir -p "$work/bin"
cp build/kelthar build/Mensagem.wav "$work/bin/"
printf 'trafego %s semente %s alarmes-por-hora %s %s\nfecha-no-fim\n' "$calls" "$seed" "$alarms" "$talk" > "$work/soak.txt"
headless=${HEADLESS:+--headless}
if [ -n "$headless" ]; then bound=${BOUND:-0}; else bound=${BOUND:-1000000}; fi
QT_QPA_PLATFORM=offscreen "$work/bin/kelthar" $headless --virtual-time --log-stdout --sim-report \
    --component "sim:$work/soak.txt" > "$work/log.txt" 2> "$work/report.txt" &
pid=$!
start=$(date +%s)
echo "seconds log_lines rss_kib" | tee "$work/samples.txt"
every=${SAMPLE_SECONDS:-60}
last_size=-1
still=0
while kill -0 "$pid" 2>/dev/null; do
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    echo "$(($(date +%s) - start)) $(wc -l < "$work/log.txt") $rss" | tee -a "$work/samples.txt"
    size=$(stat -c %s "$work/log.txt")
    if [ "$size" = "$last_size" ]; then still=$((still + 1)); else still=0; fi
    last_size=$size
    if [ $((still * every)) -ge 600 ]; then
        echo "stuck: the log has not grown for ten minutes"
        kill "$pid"
        exit 1
    fi
    sleep "$every"
done
status=0
wait "$pid" || status=$?
echo "exit code: $status"
log="$work/log.txt"
echo "log lines: $(wc -l < "$log")"
echo "calls seen by the program (seizures): $(grep -c 'Entrou R2_SEIZURE' "$log")"
echo "  relayed (B-number received): $(grep -c 'Número de B recebido: ' "$log")"
echo "  passed through: $(grep -c 'nFlagSaida\[Port\] := 1' "$log")"
echo "  set-ups cut by a line-down alarm: $(grep -c 'a linha caiu durante o estabelecimento' "$work/report.txt" || true)"
echo "alarm lines: $(grep -c ' - Placa [0-9]* ->' "$log" || true)"
echo "ignored events: $(grep -c 'ignorado' "$log" || true)"
grep -E 'tráfego:|fim:' "$work/report.txt"
LC_ALL=C awk -v bound="$bound" '
    NR == 1 || $2 <= bound || $3 == 0 { next }
    { n++; rss = $3 / 1024; if (n == 1) { first = rss; from = $1; lines = $2; low = rss; high = rss }
      if (rss < low) low = rss; if (rss > high) high = rss; last = rss; to = $1 }
    END { if (n == 0) print "the log never passed " bound " lines"
          else printf "resident memory past %d log lines (%d samples, %d s to %d s, from %d lines): %.1f MiB first, %.1f MiB last, %.1f to %.1f MiB\n", bound, n, from, to, lines, first, last, low, high }
' "$work/samples.txt"
grep -q "tráfego: $calls chamadas feitas" "$work/report.txt"
grep -q 'fim: todas as portas livres' "$work/report.txt"
[ "$(grep -c 'Entrou R2_SEIZURE' "$log")" -eq "$calls" ]
[ "$status" -eq 0 ]
[ -n "${KEEP:-}" ] || rm -rf "$work"
