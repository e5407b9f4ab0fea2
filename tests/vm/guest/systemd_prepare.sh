#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Prepares the guest's root for a boot with systemd as PID 1: run as root by the guest's init
# (in a chroot of the new root) just before it hands over to systemd. The package installed and
# its boot unit enabled with a profile, as a board owner has them; the test's own units; and no
# more of this machine than the boot needs.
set -eu
here="$(dirname "$0")"
# shellcheck source=steps.sh
. "$here/steps.sh"  # DEB, PROFILE in the config
echo "$(date +%s.%N) prepare" >>"$out/timeline"

# The test's units and the scripts they run, at fixed paths of the guest's own.
install -d /usr/local/libexec/tarvo-vm
install -m 0644 "$here"/steps.sh /usr/local/libexec/tarvo-vm/
install -m 0755 "$here"/systemd_cases.sh "$here"/systemd_end.sh /usr/local/libexec/tarvo-vm/
install -m 0644 "$here"/systemd/*.service "$here"/systemd/*.target /etc/systemd/system/

# The guest is a virtual machine, whatever this machine is: systemd takes a /.dockerenv for a
# container, and then ignores the kernel's command line and skips udev.
rm -f /.dockerenv
# Nor does Docker's policy-rc.d, which forbids maintainer scripts to start or stop any service;
# and the manual pages' index, which dpkg would rebuild at each install, is not under test.
rm -f /usr/sbin/policy-rc.d /var/lib/man-db/auto-update

# None of this machine's disks, enabled services or generated units: an empty fstab, the
# enablement links of /etc gone, every generator masked.
: >/etc/fstab
rm -rf /etc/systemd/system/*.wants
mkdir -p /etc/systemd/system-generators
for generator in /usr/lib/systemd/system-generators/* /lib/systemd/system-generators/*; do
    [ -e "$generator" ] && ln -sf /dev/null "/etc/systemd/system-generators/${generator##*/}"
done
# What multi-user.target would start besides: no logins on this machine.
systemctl mask --quiet getty.target systemd-ask-password-wall.path systemd-user-sessions.service

# The package's files, its boot unit enabled and the profile, as the unit's own comment and the
# manual say.
dpkg-deb -x "$DEB" /
# Then its postinst, as dpkg runs it when it configures the package (no systemd runs yet): the
# service's system user made. systemd-sysusers.service would not make it at boot, since the
# guest's /etc counts as up to date (ConditionNeedsUpdate=/etc).
control="$(mktemp -d)"
dpkg-deb -e "$DEB" "$control"
"$control/postinst" configure
rm -rf "$control"
install -d -m 0755 /etc/tarvo
install -m 0644 "$PROFILE" /etc/tarvo/profile.json
systemctl enable --quiet tarvo-apply.service

own_polkit_rules
present_board
logo_on_in_cmos
keep_nvmem boot-nvmem
