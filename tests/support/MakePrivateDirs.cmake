# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the tests' own folders afresh under ROOT: for each name of NAMES (separated by "|"),
# ROOT/<name>/home, tmp and runtime, mode 0700 like a home and the private temporary and runtime
# directories.
file(REMOVE_RECURSE "${ROOT}")
string(REPLACE "|" ";" names "${NAMES}")
foreach(name IN LISTS names)
    foreach(dir home tmp runtime)
        file(MAKE_DIRECTORY "${ROOT}/${name}/${dir}")
        file(CHMOD "${ROOT}/${name}/${dir}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    endforeach()
endforeach()
