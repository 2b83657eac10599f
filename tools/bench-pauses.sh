#!/bin/sh
# Whether the slow R2 repeats of the line benchmark are the program's or the machine's: runs
# BM_R2RepeatLatency (window:N, default 1) under perf, sampling every CPU 10,000 times a second whether it
# is busy or idle, and for each repeat slower than 1 ms finds the longest stretch inside it in which a CPU
# took no sample at all. A CPU that takes no sample is not running anything, not even its idle loop: on a
# virtual machine, the host has taken it away. Such a stretch covering most of a slow repeat puts it on the
# machine; a slow repeat with the CPUs sampling throughout is the program's.
#   tools/bench-pauses.sh [BUILD-DIR] [WINDOW]
# Needs perf (linux-perf) and root, or perf_event_paranoid at -1. Prints one line per slow repeat, then the
# count of each kind.
set -eu
build=${1:-build}
window=${2:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
KELTHAR_BENCH_SLOW=1 perf record -q -a -k CLOCK_MONOTONIC -e cpu-clock -F 10000 -o "$work/perf.data" \
    "$build/bench/dahdi/kelthar_dahdi_bench" --benchmark_filter="BM_R2RepeatLatency/window:$window/" \
    >"$work/bench.txt" 2>&1
grep -o ' p50_us=[0-9.k]*\| p99_us=[0-9.k]*\| max_us=[0-9.k]*\|late=[0-9]*' "$work/bench.txt" | tail -n 4 |
    paste -sd' '
# Stretches over 0.8 ms between two samples of one CPU: CPU, start, end.
perf script -i "$work/perf.data" -F cpu,time 2>/dev/null |
    awk '{ t = $2; sub(":", "", t); if (last[$1] != "" && t - last[$1] > 0.0008) print $1, last[$1], t; last[$1] = t }' \
    >"$work/gaps.txt"
# Slow repeats: monotonic start, microseconds.
sed -n 's/^slow flip at \([0-9.]*\) s: \([0-9]*\) us.*/\1 \2/p' "$work/bench.txt" >"$work/slow.txt"
awk 'NR == FNR { cpu[NR] = $1; from[NR] = $2; to[NR] = $3; n = NR; next }
     {
         start = $1; end = $1 + $2 / 1e6; best = 0; split("", each)
         for (i = 1; i <= n; i++) {
             s = from[i] > start ? from[i] : start; e = to[i] < end ? to[i] : end
             if (e - s > each[cpu[i]]) each[cpu[i]] = e - s
             if (e - s > best) best = e - s
         }
         gone = ""
         for (c in each) if (each[c] > 0) gone = gone sprintf(" %s %.0f us", c, each[c] * 1e6)
         machine = best > 0.5 * $2 / 1e6
         if (machine) m++; else p++
         printf "%.6f  %6d us  %-7s  CPUs without a sample:%s\n", start, $2, machine ? "machine" : "program", gone
     }
     END { printf "slow repeats (over 1 ms): %d on the machine (a CPU gone for most of it), %d the program'"'"'s\n", m, p }' \
    "$work/gaps.txt" "$work/slow.txt"
