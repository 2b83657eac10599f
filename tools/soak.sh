#!/bin/sh
# Soak: N mixed calls on all 30 pairs through the real program on the simulated card, in virtual time.
# Samples the process's resident memory against the number of log lines as it runs, then checks that every
# call is accounted for and every port ended at rest.
#   tools/soak.sh [CALLS] [SEED]      (default 100000 calls; run from the source folder after a build)
set -eu
calls=${1:-100000}
seed=${2:-7}
work=$(mktemp -d)
printf 'trafego %s semente %s alarmes-por-hora 6\nfecha-no-fim\n' "$calls" "$seed" > "$work/soak.txt"
QT_QPA_PLATFORM=offscreen ./build/kelthar --virtual-time --log-stdout --sim-report \
    --component "sim:$work/soak.txt" > "$work/log.txt" 2> "$work/report.txt" &
pid=$!
echo "seconds log_lines rss_kib"
start=$(date +%s)
while kill -0 "$pid" 2>/dev/null; do
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    echo "$(( $(date +%s) - start )) $(wc -l < "$work/log.txt") $rss"
    sleep 30
done
wait "$pid"
echo "exit code: $?"
echo "log lines: $(wc -l < "$work/log.txt")"
echo "calls answered by the relay: $(grep -c 'Número de B recebido: ' "$work/log.txt")"
echo "calls passed through: $(grep -c 'nFlagSaida\[Port\] := 1' "$work/log.txt")"
echo "ignored events: $(grep -c 'ignorado' "$work/log.txt" || true)"
grep -E 'tráfego:|fim:' "$work/report.txt"
rm -rf "$work"
