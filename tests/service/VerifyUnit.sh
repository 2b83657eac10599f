#!/bin/sh
# Checks kelthar.service as systemd reads it: systemd-analyze verify on a copy whose ExecStart= runs the
# build's program (the installed path does not exist here), with the build's manual page for
# Documentation=man:kelthar(1); then the settings the program's notices rely on.
# Run by ctest: VerifyUnit.sh UNIT PROGRAM MANDIR
set -eu
unit=$1 program=$2 mandir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

grep -qE '^ExecStart=/usr/bin/kelthar( .*)? --headless( |$)' "$unit" || { echo "ExecStart= is not the headless program" >&2; exit 1; }
sed "s|^ExecStart=/usr/bin/kelthar|ExecStart=$program|" "$unit" > "$work/kelthar.service"
MANPATH=$mandir systemd-analyze verify "$work/kelthar.service"

# Without these the watchdog is ignored or the program's notices are refused.
for line in Type=notify NotifyAccess=main Restart=on-failure; do
    grep -qx "$line" "$unit" || { echo "kelthar.service lacks $line" >&2; exit 1; }
done
grep -qE '^WatchdogSec=[1-9][0-9]*$' "$unit" || { echo "kelthar.service lacks WatchdogSec=" >&2; exit 1; }
# Hardened to an exposure of 5.0 or less ("OK"), without taking from the program what it needs: DAHDI's
# devices, the line thread's real-time priority, its log folder, its runtime folder (the --status socket and
# the span locks, where --status and a second program look for them).
systemd-analyze security --offline=true --threshold=50 "$work/kelthar.service" >"$work/security" 2>&1 ||
    { cat "$work/security" >&2; echo "kelthar.service is exposed above 5.0" >&2; exit 1; }
for line in 'DeviceAllow=char-dahdi rw' LimitRTPRIO=10 LogsDirectory=kelthar RuntimeDirectory=kelthar \
            RuntimeDirectoryMode=0700; do
    grep -qx "$line" "$unit" || { echo "kelthar.service lacks $line" >&2; exit 1; }
done
grep -qE '^CapabilityBoundingSet=.*CAP_SYS_NICE' "$unit" || { echo "kelthar.service drops CAP_SYS_NICE" >&2; exit 1; }
for line in RestrictRealtime=yes PrivateDevices=yes; do
    if grep -qx "$line" "$unit"; then echo "kelthar.service has $line: the line needs it off" >&2; exit 1; fi
done
# The settings file and the announcement stay readable: no setting hides /etc/kelthar or /var/lib/kelthar.
for setting in InaccessiblePaths TemporaryFileSystem RootDirectory RootImage; do
    if grep -q "^$setting=" "$unit"; then echo "kelthar.service has $setting=: the settings or the announcement may be hidden" >&2; exit 1; fi
done
# The program picks its own component; enabling is left to the operator.
if grep -q -- '--component' "$unit"; then echo "kelthar.service names a component" >&2; exit 1; fi
echo "kelthar.service verified"
