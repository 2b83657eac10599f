#!/bin/bash
# Takes docs/screenshot.png: the program's window, title bar included, on a virtual X display at 96 dpi with a
# window manager that draws minimize, maximize and close where the window allows them.
#   docs/screenshot.sh [BUILD-FOLDER [PICTURE]]        (defaults: build, docs/screenshot.png)
# Needs the Debian packages xvfb, metacity, x11-apps (xwd), x11-utils (xwininfo), xdotool, imagemagick and
# libglib2.0-bin (gsettings), which tools/install-deps.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."
program="${1:-build}/kelthar"
out="${2:-docs/screenshot.png}"
scratch=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT

exec 3>"$scratch/display"
Xvfb -displayfd 3 -screen 0 640x420x24 -dpi 96 -nolisten tcp -noreset 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s "$scratch/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$scratch/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY  # the window goes to this display, whatever the caller's settings

# The window manager reads its button layout from GSettings; a private key file keeps the user's untouched.
export GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME="$scratch/config"
gsettings set org.gnome.desktop.wm.preferences button-layout 'menu:minimize,maximize,close'
metacity --sm-disable --no-composite 2>/dev/null &
pids+=($!)
sleep 1

LC_ALL=C.UTF-8 "$program" >/dev/null 2>&1 &
kelthar=$!
pids+=($kelthar)
window=""
for _ in $(seq 50); do
    for candidate in $(xdotool search --name '^Kelthar$' 2>/dev/null); do
        xwininfo -id "$candidate" | grep -q 'Map State: IsViewable' && window=$candidate
    done
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "screenshot: the window did not appear" >&2; exit 1; }
sleep 1
xwininfo -id "$window" | grep -E 'Width|Height'
# The window manager's frame is the client's ancestor just below the root window.
root=$(xwininfo -root | awk '/Window id:/ {print $4}')
frame=$window
while true; do
    parent=$(xwininfo -tree -id "$frame" | awk '/Parent window id:/ {print $4}')
    [ "$((parent))" -eq "$((root))" ] && break
    frame=$parent
done
xwd -id "$frame" -silent >"$scratch/window.xwd"
convert "$scratch/window.xwd" -strip "$out"
kill -TERM "$kelthar"
wait "$kelthar"
echo "screenshot: $out"
