#!/bin/bash
# The lab's figures, in the guest, with the program already running on spans 1 and 3 (tools/lab/guest.sh):
#   measure.sh PROGRAM-PID CALLS
# 1. idle: r2test answering on all 30 channels of each far span, nothing called, for 60 s;
# 2. traffic: the network's r2test calls on the first CALLS channels at once, the PABX's answers, 10 s of
#    talk; the CPU each call costs the program and r2test (both far ends), above what they use at rest;
# CPU of the program (per thread too) and of r2test from /proc, in % of one emulated CPU; then where the
# program's time goes, by perf, at rest and in traffic. Prints its figures; leaves perf's reports
# (perf-idle.txt, perf-calls.txt) in the current folder.
set -uo pipefail
program=$1
calls=${2:-4}
hz=$(getconf CLK_TCK)
r2test="stdbuf -oL -eL r2test"
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
threads() {
    local t
    for t in /proc/"$program"/task/*; do
        echo "$(basename "$t") $(cut -d' ' -f2 "$t/stat") $(awk '{ print $14 + $15 }' "$t/stat")"
    done
}
pct() { awk -v d="$1" -v s="$2" -v hz="$hz" 'BEGIN { printf "%.1f", 100 * d / hz / s }'; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

bash /lab/far-end.sh answerer 32 30 /lab/tone-800.alaw >measure-net.conf
bash /lab/far-end.sh answerer 94 30 /lab/tone-1600.alaw >measure-pabx.conf
$r2test -c measure-net.conf >r2test-measure-net.txt 2>&1 &
net=$!
$r2test -c measure-pabx.conf >r2test-measure-pabx.txt 2>&1 &
pabx=$!
sleep 15

echo "idle, 60 channels, r2test answering on 60:"
threads >threads-before.txt
p0=$(ticks "$program") n0=$(ticks $net) q0=$(ticks $pabx) t0=$(now)
sleep 60
p1=$(ticks "$program") n1=$(ticks $net) q1=$(ticks $pabx) t1=$(now)
threads >threads-after.txt
s=$(elapsed "$t0" "$t1")
prog_idle=$(pct $((p1 - p0)) "$s")
r2_idle=$(pct $((n1 - n0 + q1 - q0)) "$s")
echo "  program $prog_idle% of a CPU, r2test (both far ends) $r2_idle%, over $s s"
awk -v a="$prog_idle" -v b="$r2_idle" 'BEGIN { if (b > 0) printf "  program / r2test: %.2fx\n", a / b }'
echo "  the program's threads (% of a CPU):"
join threads-before.txt threads-after.txt |
    awk -v hz="$hz" -v s="$s" '{ printf "    %-16s %.1f\n", $2, 100 * ($5 - $3) / hz / s }'

if command -v perf >/dev/null; then
    perf record -q -e cpu-clock -F 499 -g -p "$program" -o perf-idle.data -- sleep 20 >/dev/null 2>&1
    perf report -i perf-idle.data --stdio --no-children --sort comm,dso,sym 2>/dev/null | grep -v '^$' 2>/dev/null |
        head -n 80 >perf-idle.txt
    echo "  perf, at rest (perf-idle.txt), the top entries:"
    grep -E '^ +[0-9.]+%' perf-idle.txt 2>/dev/null | head -n 12 | sed 's/^ */    /'
fi

kill $net
wait $net 2>/dev/null
sleep 3
n_idle=$(pct $((n1 - n0)) "$s")
q_idle=$(pct $((q1 - q0)) "$s")
bash /lab/far-end.sh caller 32 "$calls" /lab/tone-800.alaw 1133334444 2000 >measure-calls.conf
echo "traffic: $calls calls at once, network to PABX, 10 s of talk:"
p0=$(ticks "$program") q0=$(ticks $pabx) t0=$(now)
$r2test -c measure-calls.conf >r2test-measure-calls.txt 2>&1 &
net=$!
if command -v perf >/dev/null; then
    perf record -q -e cpu-clock -F 499 -g -p "$program" -o perf-calls.data -- sleep 30 >/dev/null 2>&1 &
    perf_pid=$!
fi
end=$((SECONDS + 120))
while [ $SECONDS -lt $end ] && [ "$(grep -c 'call has been accepted' r2test-measure-pabx.txt)" -lt "$calls" ]; do sleep 1; done
sleep 10
n1=$(ticks $net)
kill $net
wait $net 2>/dev/null
end=$((SECONDS + 120))
while [ $SECONDS -lt $end ] && [ "$(grep -c 'call ended' r2test-measure-pabx.txt)" -lt "$calls" ]; do sleep 1; done
sleep 3
p1=$(ticks "$program") q1=$(ticks $pabx) t1=$(now)
s=$(elapsed "$t0" "$t1")
answered=$(grep -c 'call has been accepted' r2test-measure-pabx.txt)
exact=$(grep -c 'ANI = 1133334444, DNIS = 2000,' r2test-measure-pabx.txt)
offered=$(grep -c 'call ready' r2test-measure-pabx.txt)
echo "  $answered of $calls calls answered at the PABX in $s s; $exact of $offered offered with A- and B-number exact"
# Per call: CPU-seconds above what each used at rest over the same time. The caller's r2test is new: all of
# its time counts, less what the network's answering r2test used at rest on as many channels.
awk -v p=$((p1 - p0)) -v q=$((q1 - q0)) -v n="$n1" -v hz="$hz" -v s="$s" -v pi="$prog_idle" -v ni="$n_idle" \
    -v qi="$q_idle" -v calls="$answered" -v chans="$calls" 'BEGIN {
    prog = p / hz - pi / 100 * s; r2 = (q + n) / hz - (ni * chans / 30 + qi) / 100 * s
    printf "  program %.1f%% of a CPU over the run; %.2f CPU-seconds above rest", 100 * p / hz / s, prog
    if (calls > 0) printf ", %.3f per call", prog / calls
    printf "\n  r2test (both far ends) %.2f CPU-seconds above rest", r2
    if (calls > 0) printf ", %.3f per call", r2 / calls
    printf "\n"
    if (calls > 0 && r2 > 0) printf "  per call, program / r2test: %.2fx\n", prog / r2 }'
if [ -n "${perf_pid:-}" ]; then
    wait "$perf_pid" 2>/dev/null
    perf report -i perf-calls.data --stdio --no-children --sort dso,sym 2>/dev/null | grep -v '^$' 2>/dev/null |
        head -n 120 >perf-calls.txt
    echo "  perf, in traffic (perf-calls.txt), the top entries:"
    grep -E '^ +[0-9.]+%' perf-calls.txt 2>/dev/null | head -n 15 | sed 's/^ */    /'
fi
grep -cE 'transbordamento|falta de áudio|buffers de transmissão' kelthar-stderr.txt |
    sed 's/^/  lines of the program on overruns and underruns, whole run: /'
kill $pabx
wait $pabx 2>/dev/null
