# SPDX-License-Identifier: GPL-3.0-or-later
# Read by cpack as it packs (CPACK_PROJECT_CONFIG_FILE): the packages that debhelper's maintainer
# scripts need (its ${misc:Depends}, written beside them at build time) join the Depends.
file(READ ${CPACK_TARVO_DEBHELPER_DIR}/misc-depends tarvo_misc_depends)
string(STRIP "${tarvo_misc_depends}" tarvo_misc_depends)
if(tarvo_misc_depends)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${tarvo_misc_depends}")
endif()
