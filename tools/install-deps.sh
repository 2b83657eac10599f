#!/bin/sh
# Installs everything Kelthar needs to build, run and test on Debian 12, from Debian's own packages.
# Run as root. --no-install-recommends keeps kernel-module builders (dahdi-dkms) and desktop extras out.
# The service and the package: libsystemd-dev (notices to the service manager), scdoc (the manual page),
# dpkg-dev (the package's Depends, read off the program), systemd (systemd-analyze, to check the unit; it is
# not started), man-db (the unit's Documentation= is looked up), logrotate (to check the package's rotation file),
# fakeroot (a test installs and upgrades the package in a scratch root; not needed as root).
# The metrics endpoint: libmicrohttpd-dev (its HTTP server), prometheus (a real scrape in the tests), curl (the
# README's example). faketime: a test steps the program's wall clock during a call.
# The real-kernel lab (tools/lab/run): qemu-system-x86 and qemu-utils run its guest, debootstrap and
# e2fsprogs make the guest's image.
# The tone detector: recorded prompts in three languages and hold music (asterisk-core-sounds-*-wav,
# asterisk-moh-opsound-wav) are fed to it by the talk-off test; libspandsp-dev's detectors are set beside it by
# the tone benchmark (linked into the benchmark only).
set -e
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends \
    build-essential cmake pkg-config \
    clang libclang-rt-14-dev llvm \
    qt6-base-dev qt6-base-dev-tools libgl-dev libegl-dev libxkbcommon-dev \
    libgtest-dev libgmock-dev libbenchmark-dev \
    libsndfile1-dev libopenr2-dev dahdi-source libsystemd-dev \
    espeak-ng sox \
    scdoc man-db dpkg-dev fakeroot systemd logrotate \
    libmicrohttpd-dev prometheus curl faketime \
    xvfb xauth fonts-dejavu-core desktop-file-utils \
    metacity x11-apps x11-utils xdotool imagemagick libglib2.0-bin \
    locales \
    qemu-system-x86 qemu-utils debootstrap e2fsprogs \
    asterisk-core-sounds-en-wav asterisk-core-sounds-es-wav asterisk-core-sounds-fr-wav \
    asterisk-moh-opsound-wav libspandsp-dev \
    >/dev/null
# The operators' locale, pt_BR.UTF-8, so that the tests can run the program under it (its decimal comma
# must reach no file or report). Generated only when missing.
if ! locale -a 2>/dev/null | grep -qix 'pt_BR.utf8'; then
    [ -f /etc/locale.gen ] && sed -i 's/^# *\(pt_BR.UTF-8 UTF-8\)$/\1/' /etc/locale.gen
    grep -qx 'pt_BR.UTF-8 UTF-8' /etc/locale.gen || echo 'pt_BR.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen >/dev/null
fi
