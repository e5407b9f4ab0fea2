#!/usr/bin/env bash
# The polkit action's icon_name must name an icon the package installs (res/icon/hicolor), or the
# authentication dialog shows none.
set -euo pipefail
policy="$1" icons="$2"
name="$(sed -n 's|.*<icon_name>\(.*\)</icon_name>.*|\1|p' "$policy")"
[ -n "$name" ] || { echo "no icon_name in $policy"; exit 1; }
found="$(find "$icons" -path "*/apps/$name.*" -type f | head -1)"
[ -n "$found" ] || { echo "icon_name $name: no such icon under $icons"; exit 1; }
echo "icon_name $name: $found"
