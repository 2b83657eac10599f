#!/bin/sh
# Checks kelthar.service, and kelthar@.service (one instance per pair of spans) beside it, as systemd reads
# them: systemd-analyze verify on a copy whose ExecStart= runs the build's program (the installed path does
# not exist here), with the build's manual page for Documentation=man:kelthar(1); then the settings the
# program's notices rely on, and the template's own: its settings file, and the same hardening word for word.
# Run by ctest: VerifyUnit.sh UNIT PROGRAM MANDIR
set -eu
unit=$1 program=$2 mandir=$3
template=$(dirname "$unit")/kelthar@.service
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for file in "$unit" "$template"; do
    name=$(basename "$file")
    grep -qE '^ExecStart=/usr/bin/kelthar( .*)? --headless( |$)' "$file" || { echo "$name: ExecStart= is not the headless program" >&2; exit 1; }
    sed "s|^ExecStart=/usr/bin/kelthar|ExecStart=$program|" "$file" > "$work/$name"
    MANPATH=$mandir systemd-analyze verify "$work/$name"

    # Without these the watchdog is ignored or the program's notices are refused.
    for line in Type=notify NotifyAccess=main Restart=on-failure; do
        grep -qx "$line" "$file" || { echo "$name lacks $line" >&2; exit 1; }
    done
    grep -qE '^WatchdogSec=[1-9][0-9]*$' "$file" || { echo "$name lacks WatchdogSec=" >&2; exit 1; }
    # Hardened to an exposure of 5.0 or less ("OK"), without taking from the program what it needs: DAHDI's
    # devices, the line thread's real-time priority, its log folder, its runtime folder (the --status socket
    # and the span locks, where --status and a second program look for them). The runtime folder is shared
    # by every unit and kept when one stops, so that stopping one leaves the others' sockets and locks.
    systemd-analyze security --offline=true --threshold=50 "$work/$name" >"$work/security" 2>&1 ||
        { cat "$work/security" >&2; echo "$name is exposed above 5.0" >&2; exit 1; }
    for line in 'DeviceAllow=char-dahdi rw' LimitRTPRIO=10 RuntimeDirectory=kelthar RuntimeDirectoryMode=0700 \
                RuntimeDirectoryPreserve=yes; do
        grep -qx "$line" "$file" || { echo "$name lacks $line" >&2; exit 1; }
    done
    grep -qE '^LogsDirectory=kelthar( |$)' "$file" || { echo "$name lacks LogsDirectory=kelthar" >&2; exit 1; }
    grep -qE '^CapabilityBoundingSet=.*CAP_SYS_NICE' "$file" || { echo "$name drops CAP_SYS_NICE" >&2; exit 1; }
    for line in RestrictRealtime=yes PrivateDevices=yes; do
        if grep -qx "$line" "$file"; then echo "$name has $line: the line needs it off" >&2; exit 1; fi
    done
    # The settings file and the announcement stay readable: no setting hides /etc/kelthar or /var/lib/kelthar.
    for setting in InaccessiblePaths TemporaryFileSystem RootDirectory RootImage; do
        if grep -q "^$setting=" "$file"; then echo "$name has $setting=: the settings or the announcement may be hidden" >&2; exit 1; fi
    done
    # The component comes from the program or from the settings file; enabling is left to the operator.
    if grep -q -- '--component' "$file"; then echo "$name names a component" >&2; exit 1; fi
done

# An instance reads its own settings file, which names its pair, and writes its own folder of logs.
grep -qx 'ExecStart=/usr/bin/kelthar --headless --config /etc/kelthar/%i.conf' "$template" ||
    { echo "kelthar@.service does not read /etc/kelthar/%i.conf" >&2; exit 1; }
grep -qx 'LogsDirectory=kelthar kelthar/%i' "$template" || { echo "kelthar@.service lacks its own log folder" >&2; exit 1; }
# The same hardening as the main unit, word for word.
hardening() { sed -n '/^NoNewPrivileges=/,/^CapabilityBoundingSet=/p' "$1"; }
if ! hardening "$unit" | diff - "$(hardening "$template" > "$work/template-hardening"; echo "$work/template-hardening")" >&2; then
    echo "kelthar@.service is not hardened as kelthar.service is" >&2; exit 1
fi
test "$(hardening "$unit" | wc -l)" -gt 20 || { echo "kelthar.service: hardening not found" >&2; exit 1; }
echo "kelthar.service and kelthar@.service verified"
