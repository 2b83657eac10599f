#!/bin/bash
# Builds the lab's guest image from Debian 12's packages: debootstrap, the kernel and its headers, the DAHDI
# modules built by DKMS inside the image, DAHDI's tools, OpenR2's r2test and what the program's package needs
# to run (tools/lab/packages). The program itself is not in the image: each run brings its package in
# through the shared folder, so a change of the program never rebuilds this.
#
#   image.sh OUTDIR     makes OUTDIR/root.img (ext4, raw), OUTDIR/vmlinuz and OUTDIR/initrd.img
#
# Packages come from the apt sources this machine is configured with (read here, written nowhere). Run as
# root; needs debootstrap and mkfs.ext4 (e2fsprogs), no loop device.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
cache=${KELTHAR_LAB_CACHE:-/var/cache/kelthar-lab}
mkdir -p "$out" "$cache/debs"
work=$(mktemp -d "$cache/build.XXXXXX")
root=$work/root
mounted=()
cleanup() {
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
say() { echo "lab image: $*"; }

# The machine's own sources for bookworm, its updates and its security fixes (main only).
sources=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
    awk '$2 ~ /^bookworm(-updates|-security)?$/ && $3 == "main" { print "deb " $1 " " $2 " main" }' | sort -u)
mirror=$(awk '$3 == "bookworm" { print $2 }' <<<"$sources")
if [ -z "$mirror" ]; then
    echo "lab image: no apt source for bookworm (main) on this machine: see /etc/apt/sources.list*" >&2
    exit 1
fi

say "debootstrap (about 3 minutes)"
debootstrap --variant=minbase --cache-dir="$cache/debs" bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 30 "$work/debootstrap.log" >&2; exit 1; }
echo "$sources" >"$root/etc/apt/sources.list"

for fs in proc sys dev dev/pts; do
    mount --bind "/$fs" "$root/$fs"
    mounted+=("$root/$fs")
done
mkdir -p "$root/var/cache/apt/archives"
mount --bind "$cache/debs" "$root/var/cache/apt/archives"
mounted+=("$root/var/cache/apt/archives")
# No service starts inside the chroot.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

in_root() { chroot "$root" env DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"; }
apt_install() {
    in_root apt-get install -y -q --no-install-recommends "$@" >>"$work/apt.log" 2>&1 ||
        { tail -n 40 "$work/apt.log" >&2; exit 1; }
}
say "packages (about 6 minutes)"
in_root apt-get update -q >"$work/apt.log" 2>&1 || { tail -n 20 "$work/apt.log" >&2; exit 1; }
# The guest boots from a virtio disk: its initramfs needs only that and ext4 (made with every module it
# takes minutes).
apt_install initramfs-tools
echo MODULES=list >"$root/etc/initramfs-tools/conf.d/kelthar-lab"
printf '%s\n' virtio_pci virtio_blk ext4 >>"$root/etc/initramfs-tools/modules"
# The kernel and its headers first, so that DKMS finds them when dahdi-dkms is installed.
apt_install linux-image-amd64 linux-headers-amd64
mapfile -t wanted < <(grep -v '^#' "$here/packages" | grep -v '^$')
apt_install "${wanted[@]}"

kver=$(basename "$(ls -d "$root"/lib/modules/* | sort -V | tail -n 1)")
say "DAHDI modules for $kver"
# dahdi-dkms builds for the kernels whose headers are installed; build it here if that did not happen.
in_root modinfo -k "$kver" dahdi >/dev/null 2>&1 ||
    in_root dkms autoinstall -k "$kver" >>"$work/apt.log" 2>&1 || { tail -n 40 "$work/apt.log" >&2; exit 1; }
for module in dahdi dahdi_dynamic dahdi_dynamic_loc; do
    in_root modinfo -k "$kver" "$module" >/dev/null ||
        { echo "lab image: DKMS built no $module for $kver" >&2; exit 1; }
done

say "boot set-up"
echo kelthar-lab >"$root/etc/hostname"
echo '/dev/vda / ext4 defaults 0 1' >"$root/etc/fstab"
# The guest runs what the host put in the shared folder, then powers off.
install -m 755 "$here/guest-boot" "$root/usr/local/sbin/kelthar-lab-boot"
cat >"$root/etc/systemd/system/kelthar-lab.service" <<'UNIT'
[Unit]
Description=Kelthar lab run
After=systemd-udev-settle.service systemd-modules-load.service local-fs.target
Wants=systemd-udev-settle.service
[Service]
Type=oneshot
ExecStart=/usr/local/sbin/kelthar-lab-boot
StandardOutput=journal+console
StandardError=journal+console
[Install]
WantedBy=multi-user.target
UNIT
in_root systemctl enable kelthar-lab.service >/dev/null 2>&1
# Nothing else to wait for at boot.
in_root systemctl mask serial-getty@ttyS0.service getty@tty1.service systemd-timesyncd.service \
    apt-daily.timer apt-daily-upgrade.timer e2scrub_reap.service >/dev/null 2>&1 || true
rm -f "$root/usr/sbin/policy-rc.d"

for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}"; done
mounted=()
cp "$root/boot/vmlinuz-$kver" "$out/vmlinuz.new"
cp "$root/boot/initrd.img-$kver" "$out/initrd.img.new"
say "file system"
rm -f "$out/root.img.new"
mkfs.ext4 -q -L kelthar-lab -d "$root" "$out/root.img.new" 6G
mv "$out/vmlinuz.new" "$out/vmlinuz"
mv "$out/initrd.img.new" "$out/initrd.img"
mv "$out/root.img.new" "$out/root.img"
echo "$kver" >"$out/kernel-version"
say "done: $out"
