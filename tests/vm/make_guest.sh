#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Prepares what the emulated PC boots, cached in the directory given (under the build tree):
#   vmlinuz      Debian's own kernel, the release that linux-image-amd64 depends on
#   initrd.gz    busybox-static, the modules that reach the host's root over 9p, and guest/init
# Only Debian's archive is used (apt-get download). A second run with the same kernel release
# and the same init only checks and returns.
set -euo pipefail
cache="$1"
here="$(cd "$(dirname "$0")" && pwd)"
self="$here/$(basename "$0")"
mkdir -p "$cache"
cd "$cache"

package="$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')"
if [ -z "$package" ]; then
    apt-get update -qq
    package="$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')"
fi
[ -n "$package" ] || { echo "make_guest: linux-image-amd64 names no kernel package" >&2; exit 1; }
release="${package#linux-image-}"

# The modules the init loads, in load order; those this kernel builds in are simply absent.
modules=(virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci
         netfs fscache 9pnet 9pnet_virtio 9p overlay)
stamp="$release $(cat "$here/guest/init" "$self" | sha256sum | cut -c1-16)"
if [ -f vmlinuz ] && [ -f initrd.gz ] && [ "$(cat stamp 2>/dev/null)" = "$stamp" ]; then
    exit 0
fi

rm -rf kernel initrd-root ./*.deb vmlinuz initrd.gz stamp
if ! apt-get download "$package" >/dev/null 2>download.log; then
    apt-get update -qq
    apt-get download "$package" >/dev/null 2>download.log || { cat download.log >&2; exit 1; }
fi
dpkg-deb -x ./"$package"_*.deb kernel
cp "kernel/boot/vmlinuz-$release" vmlinuz

mkdir -p initrd-root/bin initrd-root/lib/modules initrd-root/proc initrd-root/sys \
    initrd-root/dev initrd-root/host initrd-root/out initrd-root/overlay initrd-root/newroot
cp /bin/busybox initrd-root/bin/busybox
cp "$here/guest/init" initrd-root/init
chmod 755 initrd-root/init
for module in "${modules[@]}"; do
    found="$(find "kernel/lib/modules/$release" -name "$module.ko*" | head -n1)"
    if [ -n "$found" ]; then
        case "$found" in
            *.xz) xz -dc "$found" >"initrd-root/lib/modules/$module.ko" ;;
            *) cp "$found" "initrd-root/lib/modules/$module.ko" ;;
        esac
        echo "$module" >>initrd-root/lib/modules/order
    fi
done
(cd initrd-root && find . | cpio -o -H newc --quiet) | gzip -1 >initrd.gz
rm -rf kernel initrd-root ./*.deb
echo "$stamp" >stamp
