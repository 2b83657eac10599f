#!/bin/bash
# The lab's scenario, run as root in the guest at boot (tools/lab/run puts it in the shared folder /lab).
# It sets DAHDI up as docs/hardware.md's lab section says, runs the program and r2test through each case and
# leaves in /lab/out what the host checks (tools/lab/check): the program's log, its --status at chosen
# moments, r2test's output, recordings of the far ends' channels, the figures. It judges nothing itself.
set -uo pipefail
. /lab/params
# Files are written on the guest's own disk while it runs (the shared folder is slow to write and would
# slow the program's log down) and copied to /lab/out at the end.
out=/var/tmp/lab
mkdir -p "$out"
cd "$out"
mark() { echo "=== $(date +%s.%N | cut -c1-14) $*"; }
# wait_for FILE PATTERN SECONDS [PID]: until FILE holds a line matching PATTERN (grep -E); not beyond the end
# of process PID when given.
wait_for() {
    local end=$((SECONDS + $3))
    until grep -qE -- "$2" "$1" 2>/dev/null; do
        [ $SECONDS -ge $end ] && { mark "timed out waiting for '$2' in $1"; return 1; }
        [ -n "${4:-}" ] && ! kill -0 "$4" 2>/dev/null && { mark "$4 ended before '$2' in $1"; return 1; }
        sleep 0.5
    done
}
# wait_more FILE PATTERN COUNT SECONDS [PID]: until FILE holds more than COUNT lines matching PATTERN (a port
# used again finds its earlier calls' lines already there).
wait_more() {
    local end=$((SECONDS + $4))
    until [ "$(grep -cE -- "$2" "$1" 2>/dev/null)" -gt "$3" ]; do
        [ $SECONDS -ge $end ] && { mark "timed out waiting for '$2' in $1"; return 1; }
        [ -n "${5:-}" ] && ! kill -0 "$5" 2>/dev/null && { mark "$5 ended before '$2' in $1"; return 1; }
        sleep 0.5
    done
}
# stop PID...: SIGTERM, then SIGKILL after 20 s.
stop() {
    local pid
    for pid in "$@"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in "$@"; do
        for _ in $(seq 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    return 0
}

# Kelthar's spans are 1 (network) and 3 (PABX); r2test's are 2 (the network, behind span 1) and 4 (the
# PABX, behind span 3). Port p's timeslot is p (p + 1 from 16 on) on its span.
net_far() { local t=$1; [ "$t" -ge 16 ] && t=$((t + 1)); echo $((31 + t)); }
pabx_far() { local t=$1; [ "$t" -ge 16 ] && t=$((t + 1)); echo $((93 + t)); }
# briefly FILE PATTERN COMMAND...: runs the command until FILE (its output) shows PATTERN, then ends it.
briefly() {
    local file=$1 pattern=$2 pid
    shift 2
    "$@" >"$file" 2>&1 &
    pid=$!
    wait_for "$file" "$pattern" 90
    sleep 2
    stop $pid
}
status() { kelthar --status >"$out/status-$1.txt" 2>&1; }
# wait_free PORT...: until --status shows each port free (30 s at most).
wait_free() {
    local end=$((SECONDS + 30)) p busy
    while [ $SECONDS -lt $end ]; do
        busy=0
        for p in "$@"; do
            kelthar --status 2>/dev/null | awk -v p="$p" '$1 == p { exit !/ livre / }' || busy=1
        done
        [ $busy = 0 ] && return 0
        sleep 1
    done
    mark "ports $* not free after 30 s"
}
far_conf() { bash /lab/far-end.sh "$@"; }
# r2test with its output line by line (to a file it is otherwise written only when it ends); stdbuf execs
# r2test, so $! is r2test's own process.
r2test="stdbuf -oL -eL r2test"
# system_conf NETWORK-IDLE PABX-IDLE: /etc/dahdi/system.conf, with the idle bits of r2test's two spans.
system_conf() {
    cat >/etc/dahdi/system.conf <<CONF
# Kelthar's network span (1) and its far end, r2test's network (2).
cas=1-15,17-31:1101
cas=32-46,48-62:$1
# Kelthar's PABX span (3) and its far end, r2test's PABX (4).
cas=63-77,79-93:1101
cas=94-108,110-124:$2
CONF
}
# far_idle NETWORK-IDLE PABX-IDLE: new idle bits on r2test's spans only, while the program runs.
far_idle() {
    system_conf "$1" "$2"
    { dahdi_cfg -v -S 2 -C 32-62 && dahdi_cfg -v -S 4 -C 94-124; } >>dahdi-cfg.txt 2>&1
}

mark "set-up"
uname -r
dpkg -i /lab/kelthar.deb >dpkg.log 2>&1 || { mark "the program's package does not install"; cat dpkg.log; exit 1; }

# DAHDI: the modules, the spans, their channels (docs/hardware.md, "A lab without E1 cards").
modprobe dahdi
modprobe dahdi_dynamic_loc
cat >/etc/dahdi/dynamic.conf <<CONF
# Two loops of two spans each, 31 channels, no timing source of their own.
dynamic=loc,1:0,31,0
dynamic=loc,1:1,31,0
dynamic=loc,2:0,31,0
dynamic=loc,2:1,31,0
CONF
system_conf 1101 1101
{
    dahdi_cfg -vv -c /etc/dahdi/dynamic.conf
    dahdi_span_assignments auto
    udevadm settle
    dahdi_cfg -vv
} >dahdi-cfg.txt 2>&1
echo "dahdi_cfg: $?" >>dahdi-cfg.txt
sleep 2
dahdi_scan >dahdi-scan.txt 2>&1
for s in 1 2 3 4; do cat /proc/dahdi/$s; done >proc-dahdi.txt 2>&1
cat /sys/bus/dahdi_spans/devices/span-*/basechan >basechan.txt 2>&1
ls -ln /dev/dahdi/ >dev-dahdi.txt 2>&1

# tools/lab/run --shell: run what the host drops into /lab/cmd instead of the scenario.
if [ -d /lab/cmd ]; then
    mark "shell"
    n=1
    until [ -e /lab/cmd/quit ]; do
        if [ -f /lab/cmd/$n.sh ]; then
            bash /lab/cmd/$n.sh >/lab/cmd/$n.tmp 2>&1
            echo "exit $?" >>/lab/cmd/$n.tmp
            mv /lab/cmd/$n.tmp /lab/cmd/$n.out
            n=$((n + 1))
        fi
        sleep 0.5
    done
    exit 0
fi

# Tones for the far ends to play once answered: the network 800 Hz, the PABX 1600 Hz.
net_tone=/lab/tone-800.alaw
pabx_tone=/lab/tone-1600.alaw

# --measure: the figures only, on the program at rest and then in traffic.
if [ "$MEASURE" != 1 ]; then
mark "start-up errors"
# No permission: an ordinary user.
useradd -M -s /usr/sbin/nologin labuser
briefly startup-nopermission.txt StartOmbrelLib runuser -u labuser -- kelthar --headless --component dahdi:1,3
# What udev made of the nodes with the packages' own rules; then with the rule docs/hardware.md gives (a user
# in dialout runs the program).
udevadm test "$(udevadm info -q path -n /dev/dahdi/ctl)" >udev-test.txt 2>&1
echo 'SUBSYSTEM=="dahdi", GROUP="dialout", MODE="0660"' >/etc/udev/rules.d/61-dahdi-dialout.rules
udevadm control --reload
udevadm trigger --action=add --subsystem-match=dahdi
udevadm settle
ls -ln /dev/dahdi/ >dev-dahdi-rule.txt 2>&1
useradd -M -s /usr/sbin/nologin -G dialout dialuser
briefly startup-dialout.txt 'Total de Portas' runuser -u dialuser -- kelthar --headless --component dahdi:1,3
# A span that does not exist: the PABX side on span 9.
briefly startup-missingspan.txt 'Porta 60\) - CreateE1Thread' kelthar --headless --component dahdi:1,9
# A channel held by another program: r2test holds port 1's channel.
far_conf answerer 1 1 "$net_tone" >held.conf
$r2test -c held.conf >r2test-held.txt 2>&1 &
held=$!
sleep 5
briefly startup-held.txt 'Total de Portas' kelthar --headless --component dahdi:1,3
stop $held

fi

mark "program"
kelthar --headless --component dahdi:1,3 --log-file "$out/kelthar.log" --cdr "$out/cdr.csv" \
    >kelthar-stdout.txt 2>kelthar-stderr.txt &
program=$!
wait_for kelthar.log 'Número Total de Portas' 120
# Ready once --status answers (the ports are set up before the program listens).
for _ in $(seq 60); do kelthar --status 2>/dev/null | grep -q '^Span 2' && break; sleep 1; done
sleep 3
status idle

if [ "$MEASURE" != 1 ]; then
# The far ends for relayed calls: the network seizes, the PABX answers. When r2test ends, its channels
# send their idle bits: 1001 (clear forward) on the network span here, so that ending the caller clears.
far_idle 1001 1101
far_conf answerer 94 "$CHANNELS" "$pabx_tone" >pabx.conf
$r2test -c pabx.conf >r2test-pabx-relay.txt 2>&1 &
pabx=$!
sleep 3

# --starve MS: every 250 ms, each CPU is taken for MS ms by a busy loop at a real-time priority above the
# program's I/O thread (SCHED_FIFO 10) and above everything else in the guest.
hogs=()
if [ "${STARVE:-0}" -gt 0 ]; then
    for cpu in $(seq 0 $(($(nproc) - 1))); do
        taskset -c "$cpu" chrt -f 50 bash -c '
            while :; do
                end=$(($(date +%s%N) + $1 * 1000000))
                while [ "$(date +%s%N)" -lt $end ]; do :; done
                sleep 0.25
            done' hog "$STARVE" &
        hogs+=($!)
    done
    mark "starving: $STARVE ms of every 250 ms on each CPU"
fi

mark "relayed calls"
for ((call = 1; call <= CALLS; call++)); do
    port=$(((call - 1) % CHANNELS + 1))
    a=$(printf '11%08d' $(((RANDOM * 32768 + RANDOM) % 100000000)))
    b=$(printf '%04d' $((RANDOM % 10000)))
    mark "call $call port $port A $a B $b"
    echo "$call $port $a $b" >>calls-sent.txt
    far_conf caller "$(net_far "$port")" 1 "$net_tone" "$a" "$b" >net-$call.conf
    monitors=()
    if [ "$call" -eq 1 ]; then
        dahdi_monitor "$(net_far "$port")" -r net-rx.raw >/dev/null 2>&1 &
        monitors+=($!)
        dahdi_monitor "$(pabx_far "$port")" -r pabx-rx.raw >/dev/null 2>&1 &
        monitors+=($!)
    fi
    made=$(grep -c "Porta $((port + 30))) - OnAfterMakeCall" kelthar.log)
    $r2test -c net-$call.conf >r2test-net-$call.txt 2>&1 &
    net=$!
    if wait_for r2test-net-$call.txt 'call has been answered' 60 $net &&
        wait_more kelthar.log "Porta $((port + 30))\) - OnAfterMakeCall" "$made" 60 $net; then
        sleep 4
        [ "$call" -eq 1 ] && status call
        sleep 1
    fi
    stop "$net"
    wait_free "$port" $((port + 30))
    status after-$call
    [ ${#monitors[@]} -gt 0 ] && stop "${monitors[@]}"
    :
done
stop "$pabx"
[ ${#hogs[@]} -gt 0 ] && kill "${hogs[@]}" 2>/dev/null

mark "passed-through calls"
# The PABX seizes, the network answers; first the PABX clears (its channels idle at 1001, clear forward),
# then the network (at 1101, clear back).
far_idle 1101 1001
for first in pabx network; do
    mark "passed through, cleared by $first"
    far_conf answerer 32 1 "$net_tone" >through-net.conf
    far_conf caller 94 1 "$pabx_tone" 1144445555 3000 >through-pabx.conf
    $r2test -c through-net.conf >r2test-through-net-$first.txt 2>&1 &
    net=$!
    sleep 3
    $r2test -c through-pabx.conf >r2test-through-pabx-$first.txt 2>&1 &
    pabx=$!
    wait_for r2test-through-pabx-$first.txt 'call has been answered' 60 $pabx && sleep 4
    status through-$first
    if [ $first = pabx ]; then
        stop "$pabx"
        wait_for r2test-through-net-$first.txt 'call ended' 30
        sleep 3
        stop "$net"
    else
        stop "$net"
        wait_for r2test-through-pabx-$first.txt 'call ended' 30
        # A new r2test on the network side sends idle again, as a real exchange would once it has cleared.
        $r2test -c through-net.conf >>r2test-through-net-$first.txt 2>&1 &
        net=$!
        sleep 5
        stop "$net" "$pabx"
    fi
    wait_free 1 31
    status after-through-$first
done

mark "alarm"
# The network loop goes down: r2test's network span (DAHDI device DYN/loc/1:1) is unassigned, so that the
# program's span 1 hears nothing; then it is assigned again and its channels configured again.
far=$(dahdi_span_assignments list | awk '/\[DYN\/loc\/1:1\]/ { print $NF }')
{
    dahdi_span_assignments remove "$far"
    sleep 8
    dahdi_scan
} >>alarm.txt 2>&1
status alarm
{
    dahdi_span_assignments auto "$far"
    udevadm settle
    dahdi_cfg -v -S 2 -C 32-62
    sleep 8
    dahdi_scan
} >>alarm.txt 2>&1
status after-alarm
fi

if [ "$MEASURE" = 1 ]; then
    mark "measurements"
    # The calls end when the network's r2test ends: its channels then send 1001, a clear forward.
    far_idle 1001 1101
    bash /lab/measure.sh "$program" "$CHANNELS" >>measure.txt 2>&1
fi

mark "end"
stop "$program"
echo "kelthar exit: $?" >>kelthar-stderr.txt

if [ "$MEASURE" != 1 ]; then
mark "variant"
# Both far ends speak Mexico's R2 variant. The program, first as installed (Brazil's), must fail the call;
# then with its settings file naming that variant for both spans, it must relay it.
far_idle 1001 1101
for run in default mx; do
    mark "variant: $run"
    # Into the package's own file, whose [rede] and [pabx] sections hold only comments.
    if [ $run = mx ]; then
        conf=/etc/kelthar/kelthar.conf
        mkdir -p /etc/kelthar
        grep -q '^\[rede\]' $conf 2>/dev/null || printf '\n[rede]\n\n[pabx]\n' >>$conf
        sed -i -e '/^\[rede\]/a variante = MX' -e '/^\[pabx\]/a variante = MX' $conf
    fi
    kelthar --check-config >check-config-$run.txt 2>&1
    kelthar --headless --component dahdi:1,3 --log-file "$out/kelthar-variant-$run.log" \
        >kelthar-variant-$run-stdout.txt 2>kelthar-variant-$run-stderr.txt &
    program=$!
    wait_for kelthar-variant-$run.log 'Número Total de Portas' 120
    for _ in $(seq 60); do kelthar --status 2>/dev/null | grep -q '^Span 2' && break; sleep 1; done
    VARIANT=mx far_conf answerer 94 1 "$pabx_tone" >variant-pabx-$run.conf
    $r2test -c variant-pabx-$run.conf >r2test-variant-pabx-$run.txt 2>&1 &
    pabx=$!
    sleep 3
    VARIANT=mx far_conf caller 32 1 "$net_tone" 1144445555 3000 >variant-net-$run.conf
    $r2test -c variant-net-$run.conf >r2test-variant-net-$run.txt 2>&1 &
    net=$!
    # Relayed, the call reaches the PABX once the announcement is over; refused, the caller's r2test quits.
    wait_for r2test-variant-pabx-$run.txt 'call has been accepted' 90 $net && sleep 4
    status variant-$run
    stop "$net"
    wait_free 1 31
    stop "$pabx" "$program"
done
fi
mark "done"
cp -r "$out"/. /lab/out/
