#!/bin/sh
# Installs everything Kelthar needs to build, run and test on Debian 12, from Debian's own packages.
# Run as root. --no-install-recommends keeps kernel-module builders (dahdi-dkms) and desktop extras out.
set -e
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends \
    build-essential cmake pkg-config \
    qt6-base-dev qt6-base-dev-tools libgl-dev libegl-dev libxkbcommon-dev \
    libgtest-dev libgmock-dev libbenchmark-dev \
    libsndfile1-dev libopenr2-dev dahdi-source \
    espeak-ng sox \
    xvfb xauth fonts-dejavu-core desktop-file-utils \
    >/dev/null
