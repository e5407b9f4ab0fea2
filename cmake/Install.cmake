# SPDX-License-Identifier: GPL-3.0-or-later
# Where every installed file goes (`cmake --install`; prefix /usr in the package). Included at the
# end of the top-level CMakeLists, once every program's target exists; TARVO_APP_ID,
# and TARVO_MAN_PAGES come from there.

# Under the prefix: /usr/lib/systemd/system is where systemd looks for the units of packages on
# every Debian release (the same folder as /lib/systemd/system on a merged /usr).
set(TARVO_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING "Where the systemd unit is installed")

# tarvod's path is named by its unit and the bus's activation file (/usr/libexec/tarvo/tarvod):
# an install under another prefix would put it where neither looks, so it stops before it
# installs anything; DESTDIR stages the configured layout elsewhere (as the package build does).
install(CODE "
    if(NOT CMAKE_INSTALL_PREFIX STREQUAL \"${CMAKE_INSTALL_PREFIX}\")
        message(FATAL_ERROR \"This build was configured for the prefix ${CMAKE_INSTALL_PREFIX}: \"
            \"the unit and the activation file name ${CMAKE_INSTALL_FULL_LIBEXECDIR}/tarvo/tarvod. \"
            \"Configure again with -DCMAKE_INSTALL_PREFIX=\${CMAKE_INSTALL_PREFIX} to install \"
            \"there, or set DESTDIR to stage this prefix elsewhere.\")
    endif()")

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS tarvo tarvo-sim tarvoctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/res/tarvo-apply.service DESTINATION ${TARVO_SYSTEMD_UNIT_DIR})

# The board service: started by the system bus through systemd when a client asks for it (the
# activation file names the unit, the unit tarvod), its name owned by root only, its calls checked
# by polkit per action; it opens the real board as root, then gives up root before it serves
# (docs/service.md).
set(TARVO_SERVICE_FILES ${PROJECT_SOURCE_DIR}/res/service)
install(TARGETS tarvod RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tarvo)
install(FILES ${TARVO_SERVICE_FILES}/io.github.tarvo.Tarvo1.policy
        DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
install(FILES ${TARVO_SERVICE_FILES}/io.github.tarvo.Tarvo1.conf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/system.d)
install(FILES ${TARVO_SERVICE_FILES}/io.github.tarvo.Tarvo1.service
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/system-services)
install(FILES ${TARVO_SERVICE_FILES}/io.github.tarvo.Tarvo1.Board.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces)
install(FILES ${TARVO_SERVICE_FILES}/tarvod.service DESTINATION ${TARVO_SYSTEMD_UNIT_DIR})
# Its system user (sysusers.d(5) under the prefix, as for the units), and the folder of its
# configuration (the boot's fan curve), empty: the administrator's files go there.
install(FILES ${TARVO_SYSUSERS} DESTINATION lib/sysusers.d RENAME tarvo.conf)
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/tarvo)

install(FILES ${PROJECT_SOURCE_DIR}/res/${TARVO_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${TARVO_METAINFO}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/res/icon/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# Manual pages and the changelog go compressed, as Debian wants them; gzip -n keeps the bytes
# free of names and times so that two builds give the same package.
set(TARVO_COMPRESSED_DIR ${CMAKE_BINARY_DIR}/compressed)
set(TARVO_COMPRESSED_FILES)
function(tarvo_compress source name)
    set(output ${TARVO_COMPRESSED_DIR}/${name}.gz)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${TARVO_COMPRESSED_DIR}
        COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${source} ${output}
        DEPENDS ${source}
        VERBATIM)
    set(TARVO_COMPRESSED_FILES ${TARVO_COMPRESSED_FILES} ${output} PARENT_SCOPE)
endfunction()
foreach(page IN LISTS TARVO_MAN_PAGES)
    tarvo_compress(${PROJECT_SOURCE_DIR}/man/${page} ${page})
    string(REGEX REPLACE "^.*\\." "" section ${page})
    install(FILES ${TARVO_COMPRESSED_DIR}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
tarvo_compress(${TARVO_CHANGELOG} changelog)
add_custom_target(tarvo_compressed ALL DEPENDS ${TARVO_COMPRESSED_FILES})

install(FILES ${TARVO_COMPRESSED_DIR}/changelog.gz ${PROJECT_SOURCE_DIR}/res/package/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# An administrator's polkit rule to copy and adapt (docs/administration.md).
install(FILES ${PROJECT_SOURCE_DIR}/res/package/examples/50-tarvo-live-settings.rules
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
