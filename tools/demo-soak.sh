#!/bin/sh
# The window under Xvfb, in real time: `--demo` for a while (default 600 s), sampling the process's resident
# memory against the number of log lines, then a normal stop (SIGTERM). Fails when a far end of the simulated
# card was left in a call before the stop: its last report line, older than the longest call can last, is not
# the end of a call.
#   tools/demo-soak.sh [SECONDS]   (run from the source folder after a build; KEEP=DIR keeps the files there)
set -eu
seconds=${1:-600}
work=${KEEP:-$(mktemp -d)}
mkdir -p "$work/bin"
cp build/kelthar build/Mensagem.wav "$work/bin/"
display=:$((90 + $$ % 9))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp > "$work/xvfb.txt" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 2
DISPLAY=$display "$work/bin/kelthar" --demo --log-stdout --sim-report > "$work/log.txt" 2> "$work/report.txt" &
pid=$!
start=$(date +%s)
echo "seconds log_lines rss_kib" | tee "$work/samples.txt"
while [ $(($(date +%s) - start)) -lt "$seconds" ] && kill -0 "$pid" 2>/dev/null; do
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    echo "$(($(date +%s) - start)) $(wc -l < "$work/log.txt") $rss" | tee -a "$work/samples.txt"
    sleep 10
done
kill -0 "$pid"  # still running after the whole time
# The close hangs every port up: judge the far ends by what they reported before it.
cp "$work/report.txt" "$work/report-before-stop.txt"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
echo "exit code: $status"
echo "log lines: $(wc -l < "$work/log.txt")"
echo "calls seen by the program (seizures): $(grep -c 'Entrou R2_SEIZURE' "$work/log.txt" || true)"
echo "alarm lines: $(grep -c ' - Placa [0-9]* ->' "$work/log.txt" || true)"
# A call ends within 30 s of set-up, 60 s unanswered, 40 s talking and 30 s busy: 150 s covers any of them.
# The report's times have a decimal point: awk reads them in the C locale (under pt_BR it would stop at it).
stuck=$(LC_ALL=C awk '$1 == "sim" && ($3 == "rede" || $3 == "pabx") { last[$3 " " $4] = $0; at[$3 " " $4] = $2 }
             $1 == "sim" { now = $2 }
             END { for (k in last)
                       if (last[k] !~ /fim da chamada|erro de protocolo/ && now - at[k] > 150) print last[k] }' \
             "$work/report-before-stop.txt")
if [ -n "$stuck" ]; then
    echo "far ends left in a call:"
    echo "$stuck"
    exit 1
fi
echo "no far end left in a call"
[ "$status" -eq 0 ]
[ -n "${KEEP:-}" ] || rm -rf "$work"
