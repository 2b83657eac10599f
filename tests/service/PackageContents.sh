#!/bin/sh
# Makes the Debian package into a scratch folder and checks it: Depends holds every package dpkg-shlibdeps finds
# for the program (libsndfile1 among them), and the package carries the program, the announcement, the service
# unit, the template unit of a pair's instance and their logrotate file, the alerting rules for Prometheus, the
# command that listens to a recorded line (kelthar-ouvir), a manual page that lists every option --help lists,
# and the documentation folder (with the hardware guide). Its example settings file is a conffile that the
# program's own reader takes, changing nothing but the announcement's folder. Then dpkg installs it into a
# scratch root: the recording is seeded, and an upgrade keeps the operator's edited settings and recording, or
# moves a recording made over the package's own to /var/lib/kelthar; a purge takes them away.
# Run by ctest: PackageContents.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"

# What the program links, as dpkg-shlibdeps reads it off the packaged binary.
dpkg-deb -x "$deb" "$work/root"
mkdir -p "$work/shlibs/debian" && touch "$work/shlibs/debian/control"
found=$(cd "$work/shlibs" && dpkg-shlibdeps -O -e "$work/root/usr/lib/kelthar/kelthar" 2>/dev/null) || fail "dpkg-shlibdeps failed"
found=${found#shlibs:Depends=}
packages=$(echo "$found" | tr ',|' '\n\n' | sed 's/(.*)//; s/^ *//; s/ *$//' | grep -v '^$' | sort -u)
echo "$packages" | grep -qx libsndfile1 || fail "dpkg-shlibdeps did not find libsndfile1: $found"
for package in $packages; do
    echo "$depends" | tr ',|' '\n\n' | sed 's/(.*)//; s/ //g' | grep -qx "$package" || fail "Depends lacks $package"
done

# The files, as dpkg would lay them down.
for path in usr/lib/kelthar/kelthar usr/lib/kelthar/Mensagem.wav usr/lib/systemd/system/kelthar.service \
            usr/lib/systemd/system/kelthar@.service usr/bin/kelthar-ouvir \
            usr/share/man/man1/kelthar.1.gz usr/share/doc/kelthar/README.md usr/share/doc/kelthar/copyright \
            usr/share/doc/kelthar/changelog.Debian.gz usr/share/doc/kelthar/docs/hardware.md \
            usr/share/kelthar/prometheus/kelthar-alerts.yml; do
    [ -f "$work/root/$path" ] || fail "not in the package: /$path"
done
# The logrotate file: a conffile, read by logrotate without complaint, and signalling the service only.
rotate=$work/root/etc/logrotate.d/kelthar
[ -f "$rotate" ] || fail "not in the package: /etc/logrotate.d/kelthar"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/logrotate.d/kelthar || fail "/etc/logrotate.d/kelthar is not a conffile"
logrotate -d -s "$work/logrotate.state" "$rotate" > "$work/logrotate.log" 2>&1 || { cat "$work/logrotate.log" >&2; fail "logrotate refuses /etc/logrotate.d/kelthar"; }
# Any kill but the service manager's own, which reaches the service's main process only.
grep -v 'systemctl kill ' "$rotate" | grep -Eq '(^|[^[:alnum:]_-])(pkill|killall|kill)([^[:alnum:]_-]|$)' &&
    fail "/etc/logrotate.d/kelthar signals more than the service"
grep -q 'systemctl kill --kill-whom=main --signal=USR1 kelthar.service' "$rotate" || fail "/etc/logrotate.d/kelthar does not signal the service"
grep -q "systemctl kill --kill-whom=main --signal=USR1 'kelthar@\*.service'" "$rotate" || fail "/etc/logrotate.d/kelthar does not signal the pairs' instances"
grep -q '/var/log/kelthar/\*/\*.log' "$rotate" || fail "/etc/logrotate.d/kelthar does not rotate the instances' logs"
[ "$(readlink "$work/root/usr/bin/kelthar")" = ../lib/kelthar/kelthar ] || fail "/usr/bin/kelthar is not a link to the program"
for scenario in "$source"/platform/sim/examples/*; do
    [ -f "$work/root/usr/share/doc/kelthar/examples/$(basename "$scenario")" ] || fail "example not in the package: $scenario"
done

# Every link between the installed pages leads to a file the package carries.
for page in $(find "$work/root/usr/share/doc/kelthar" -name '*.md'); do
    for link in $(grep -oE '\]\([^)#:]+\)' "$page" | sed 's/^](//; s/)$//'); do
        [ -e "$(dirname "$page")/$link" ] || fail "${page#$work/root}: its link $link leads to no file of the package"
    done
done

# Every option --help names is in the manual page.
page=$(zcat "$work/root/usr/share/man/man1/kelthar.1.gz" | sed 's/\\-/-/g')
for option in $("$work/root/usr/lib/kelthar/kelthar" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    echo "$page" | grep -q -- "$option" || fail "the manual page does not describe $option"
done
# The example settings file: a conffile; --check-config takes it and shows today's defaults in everything but
# the announcement's folder; every key --check-config lists is described in its section, and every value
# shown commented out is one the reader takes.
program=$work/root/usr/lib/kelthar/kelthar
conf=$work/root/etc/kelthar/kelthar.conf
[ -f "$conf" ] || fail "not in the package: /etc/kelthar/kelthar.conf"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/kelthar/kelthar.conf || fail "/etc/kelthar/kelthar.conf is not a conffile"
"$program" --config "$conf" --check-config > "$work/example.txt" 2>&1 || { cat "$work/example.txt" >&2; fail "--check-config refuses the example settings file"; }
"$program" --config /dev/null --check-config > "$work/defaults.txt" 2>&1 || { cat "$work/defaults.txt" >&2; fail "--check-config fails without a file"; }
grep -qx "\[programa\] pasta-mensagem = /var/lib/kelthar  ($conf:[0-9]*)" "$work/example.txt" ||
    fail "the example settings file does not play /var/lib/kelthar/Mensagem.wav: $(grep pasta-mensagem "$work/example.txt")"
others() { grep -v -e '^arquivo de configuração: ' -e '^\[programa\] pasta-mensagem = ' -e '^mensagem: ' "$1"; }
others "$work/example.txt" > "$work/example-others.txt"
others "$work/defaults.txt" > "$work/defaults-others.txt"
diff "$work/defaults-others.txt" "$work/example-others.txt" >&2 || fail "the example settings file changes more than the announcement's folder"
for key in $(sed -n 's/^\[\([a-z]*\)\] \([a-z0-9-]*\) = .*/\1:\2/p' "$work/defaults.txt"); do
    awk -v section="[${key%%:*}]" -v pattern="^(# )?${key#*:} = " '
        $0 == section { inside = 1; next }
        /^\[/ { inside = 0 }
        inside && $0 ~ pattern { found = 1 }
        END { exit !found }' "$conf" || fail "the example settings file does not describe ${key#*:} in [${key%%:*}]"
done
sed 's/^# \([a-z0-9-]* = \)/\1/' "$conf" > "$work/uncommented.conf"
"$program" --config "$work/uncommented.conf" --check-config > "$work/uncommented.txt" 2>&1 ||
    { cat "$work/uncommented.txt" >&2; fail "a value shown commented out in the example settings file is refused"; }

# dpkg in a scratch root, running the maintainer scripts there (DPKG_ROOT) without chroot.
inst=$work/inst
mkdir -p "$inst/var/lib/dpkg/info" "$inst/var/lib/dpkg/updates" "$inst/var/lib/dpkg/triggers"
touch "$inst/var/lib/dpkg/status" "$inst/var/lib/dpkg/available"
asroot=
[ "$(id -u)" = 0 ] || asroot=fakeroot
hoststate=$([ -e /var/lib/kelthar ] && echo yes || echo no)
scratch() {
    $asroot dpkg --root="$inst" --force-not-root --force-script-chrootless --force-depends "$@" > "$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log" >&2; fail "dpkg $*: failed"; }
}
recording=$inst/var/lib/kelthar/Mensagem.wav
settings=$inst/etc/kelthar/kelthar.conf
# The first installation seeds the recording from the package's own.
scratch -i "$deb"
cmp -s "$recording" "$inst/usr/lib/kelthar/Mensagem.wav" || fail "the installation did not seed /var/lib/kelthar/Mensagem.wav"
[ "$(stat -c %a "$recording")" = 644 ] || fail "/var/lib/kelthar/Mensagem.wav is not 0644"
# The operator edits the settings and records their own announcement.
sed -i 's/^# numero-a = .*/numero-a = 1133330000/' "$settings"
cp "$settings" "$work/operator.conf"
printf 'RIFF: a gravação do operador' > "$recording"
cp "$recording" "$work/operator.wav"
# The next version ships a changed example and another recording.
version=$(dpkg-deb -f "$deb" Version)
dpkg-deb -R "$deb" "$work/next"
sed -i "s/^Version: .*/Version: $version+1/" "$work/next/DEBIAN/control"
echo '# (versão seguinte)' >> "$work/next/etc/kelthar/kelthar.conf"
printf 'RIFF: a mensagem da versão seguinte' > "$work/next/usr/lib/kelthar/Mensagem.wav"
(cd "$work/next" && find etc usr -type f -exec md5sum {} + > DEBIAN/md5sums)
dpkg-deb --root-owner-group -b "$work/next" "$work/next.deb" > /dev/null
# An unattended upgrade keeps the operator's version of a conffile (--force-confold), setting the new one beside.
scratch --force-confold -i "$work/next.deb"
[ "$(dpkg-query --admindir="$inst/var/lib/dpkg" -W -f '${Version}' kelthar)" = "$version+1" ] || fail "the upgrade did not happen"
cmp -s "$inst/usr/lib/kelthar/Mensagem.wav" "$work/next/usr/lib/kelthar/Mensagem.wav" || fail "the upgrade did not replace the package's own recording"
cmp -s "$recording" "$work/operator.wav" || fail "the upgrade replaced the operator's recording"
cmp -s "$settings" "$work/operator.conf" || fail "the upgrade replaced the operator's settings file"
cmp -s "$settings.dpkg-dist" "$work/next/etc/kelthar/kelthar.conf" || fail "the upgrade did not set the new example beside the operator's"
# An installation from before /var/lib/kelthar, whose operator recorded over the recording beside the program:
# the upgrade keeps that recording under /var/lib/kelthar (a reinstallation is an upgrade to dpkg).
rm "$recording"
printf 'RIFF: gravada por cima da mensagem do pacote' > "$inst/usr/lib/kelthar/Mensagem.wav"
cp "$inst/usr/lib/kelthar/Mensagem.wav" "$work/older.wav"
scratch -i "$work/next.deb"
cmp -s "$recording" "$work/older.wav" || fail "the upgrade lost the recording made over the package's own"
# A removal keeps both; a purge takes them away.
scratch -r kelthar
[ -f "$recording" ] && [ -f "$settings" ] || fail "a removal took the operator's settings or recording"
scratch -P kelthar
[ ! -e "$inst/var/lib/kelthar" ] && [ ! -e "$inst/etc/kelthar" ] || fail "a purge left /etc/kelthar or /var/lib/kelthar"
[ "$hoststate" = yes ] || [ ! -e /var/lib/kelthar ] || fail "the maintainer scripts wrote outside dpkg's root"
echo "package checked: $(basename "$deb")"
