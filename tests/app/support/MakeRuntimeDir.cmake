# SPDX-License-Identifier: GPL-3.0-or-later
# Makes DIR afresh with mode 0700, as Qt expects of XDG_RUNTIME_DIR.
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
file(CHMOD "${DIR}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
