#!/bin/sh
# Makes the Debian package into a scratch folder and checks it: Depends holds every package dpkg-shlibdeps
# finds for the program (libsndfile1 among them), and the package carries the program, the announcement, the
# service unit and its logrotate file, a manual page that lists every option --help lists, and the documentation folder (with the
# hardware guide).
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
            usr/share/man/man1/kelthar.1.gz usr/share/doc/kelthar/README.md usr/share/doc/kelthar/copyright \
            usr/share/doc/kelthar/changelog.Debian.gz usr/share/doc/kelthar/docs/hardware.md; do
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
echo "package checked: $(basename "$deb")"
