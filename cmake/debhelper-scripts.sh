#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The maintainer scripts of the package, as debhelper writes them for its systemd unit and its
# sysusers.d file: debhelper's own tools run on a scratch package tree holding just those two,
# and their output goes into the CPack package (cmake/Package.cmake) as it is. Writes preinst,
# postinst, prerm, postrm and misc-depends (the packages those scripts need, debhelper's
# ${misc:Depends}) into OUT_DIR.
# Usage: debhelper-scripts.sh OUT_DIR UNIT SYSUSERS_FILE
set -eu
out=$1 unit=$2 sysusers=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/debian/tarvo/lib/systemd/system"
cp "$unit" "$work/debian/tarvo/lib/systemd/system/"
cp "$sysusers" "$work/debian/tarvo.sysusers"
printf 'Source: tarvo\nBuild-Depends: debhelper-compat (= 13)\n\nPackage: tarvo\nArchitecture: any\nDescription: -\n -\n' \
    >"$work/debian/control"
cd "$work"
# As dpkg-buildpackage says it for a package that needs no root to build: debhelper then leaves
# owners to the package builder (CPack makes them root's), and a normal user's build runs it.
export DEB_RULES_REQUIRES_ROOT=no
# Not enabled by the package (the system bus starts it; an administrator enables it for fan
# control at boot). Stopped before an upgrade unpacks and before a removal, so the program that
# took the fan hands it back while its files are there; started after an upgrade when enabled.
dh_installsysusers -ptarvo
dh_installsystemd -ptarvo --no-enable --no-restart-after-upgrade "$(basename "$unit")"
dh_installdeb -ptarvo
for script in preinst postinst prerm postrm; do
    cp "debian/tarvo/DEBIAN/$script" "$out/$script"
done
sed -n 's/^misc:Depends=//p' debian/tarvo.substvars >"$out/misc-depends"
