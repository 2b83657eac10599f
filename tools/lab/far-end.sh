#!/bin/bash
# Writes an r2test file for one far end of the lab on standard output.
#   far-end.sh ROLE FIRST COUNT TONE [A-NUMBER B-NUMBER]
# ROLE caller: seizes each channel once, as soon as it is idle, and sends A-NUMBER and B-NUMBER;
# ROLE answerer: answers every call. COUNT channels from FIRST (never timeslot 16, the span's CAS channel);
# once answered, each plays the A-law file TONE. VARIANT (environment): the R2 variant, Brazil's by default.
set -eu
role=$1 first=$2 count=$3 tone=$4
cat <<CONF
variant=${VARIANT:-br}
category=NATIONAL_SUBSCRIBER
loglevel=error,warning,notice
callfiles=no
maxani=10
maxdnis=4
getanifirst=no
mfthreshold=0
# r2test's own default is 0 here, which times the MF back cycle out at once: -1 is OpenR2's default.
mfbacktimeout=-1
meteringpulsetimeout=-1
collectcalls=no
chargecalls=yes
doubleanswer=no
immediateaccept=no
playaudio=yes
audiofile=$tone
CONF
if [ "$role" = caller ]; then
    printf 'caller=yes\ncid=%s\ndnid=%s\n' "$5" "$6"
else
    printf 'caller=no\n'
fi
# The channels as ranges, split around timeslot 16 (the span's CAS channel, the 16th of its 31).
base=$((first - (first - 1) % 31))
low= last=
for ((c = first, n = 0; n < count; c++)); do
    [ $((c - base + 1)) -eq 16 ] && continue
    if [ -n "$low" ] && [ $((c - last)) -ne 1 ]; then echo "channel=$low-$last"; low=; fi
    [ -n "$low" ] || low=$c
    last=$c
    n=$((n + 1))
done
echo "channel=$low-$last"
