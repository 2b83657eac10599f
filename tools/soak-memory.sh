#!/bin/sh
# Reads the samples a soak wrote ("seconds log_lines rss_kib" per line) and splits the resident memory into
# the log and the rest: the least-squares slope of memory against log lines (bytes per log line), and the
# memory apart from the log, the resident memory less what the log view holds, at the first sample past
# WARM-UP seconds, at the last, and the range in between.
#   tools/soak-memory.sh SAMPLES LOG [WARM-UP]   (LOG: the log the soak wrote; WARM-UP default 60)
# The log view keeps each line's text without its newline and an 8-byte index entry: at LOG's mean line
# length, (bytes + 7 * lines) / lines a line.
set -eu
# Numbers are read and written with a decimal point, whatever the caller's locale.
export LC_ALL=C
lines=$(wc -l < "$2")
bytes=$(stat -c %s "$2")
per_line=$(awk -v b="$bytes" -v l="$lines" 'BEGIN { printf "%.2f", (b + 7 * l) / l }')
awk -v per_line="$per_line" -v warm="${3:-60}" '
    NR == 1 || $1 < warm || $3 == 0 { next }
    {
        n++; x = $2; y = $3 * 1024
        sx += x; sy += y; sxx += x * x; sxy += x * y
        rest = y - per_line * x
        if (n == 1) { first_s = $1; first_lines = x; first_rest = rest }
        if (n == 1 || rest < low) low = rest
        if (n == 1 || rest > high) high = rest
        last_s = $1; last_lines = x; last_rss = y; last_rest = rest
    }
    END {
        if (n < 2) { print "too few samples"; exit 1 }
        slope = (n * sxy - sx * sy) / (n * sxx - sx * sx)
        printf "samples: %d, from %d s (%d log lines) to %d s (%d log lines)\n", n, first_s, first_lines, last_s, last_lines
        printf "resident memory at the end: %.1f MiB\n", last_rss / 1048576
        printf "slope: %.1f bytes per log line\n", slope
        printf "memory apart from the log (at %s bytes a line): %.1f MiB first, %.1f MiB last, %.1f to %.1f MiB in between\n",
               per_line, first_rest / 1048576, last_rest / 1048576, low / 1048576, high / 1048576
    }' "$1"
