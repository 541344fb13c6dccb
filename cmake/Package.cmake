# Installation layout and the Debian package (CPack), for an install prefix
# of /usr: the two programs in bin, the data folder's files (machine models,
# demo machines and programs, help) in share/kadex, from where an installed
# program seeds the operator's own data folder; the udev rules, the desktop
# entry with the program files' MIME types, the icon and the man pages.
# `bash scripts/package.sh` builds the package.
include(GNUInstallDirs)

install(TARGETS kadex-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET kadex)
  install(TARGETS kadex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY ${PROJECT_BINARY_DIR}/demo/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kadex
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                              WORLD_READ WORLD_EXECUTE)
set(linux_dir ${PROJECT_SOURCE_DIR}/resources/linux)
install(FILES ${linux_dir}/60-kadex.rules DESTINATION /lib/udev/rules.d)
install(FILES ${linux_dir}/kadex.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${linux_dir}/kadex-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME kadex.xml)
install(FILES ${linux_dir}/kadex.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${linux_dir}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kadex)

# Debian wants the changelog and the man pages compressed reproducibly.
set(pkg_dir ${PROJECT_BINARY_DIR}/package)
# The package version as the programs print it ("2.08").
math(EXPR kadex_minor2 "${PROJECT_VERSION_MINOR} + 100")
string(SUBSTRING "${kadex_minor2}" 1 2 kadex_minor2)
set(KADEX_PACKAGE_VERSION "${PROJECT_VERSION_MAJOR}.${kadex_minor2}")
set(KADEX_MAINTAINER "KadEX developers <kadex@example.org>")
configure_file(${linux_dir}/changelog.in ${pkg_dir}/changelog @ONLY)
add_custom_command(OUTPUT ${pkg_dir}/changelog.gz
  COMMAND gzip -9nc ${pkg_dir}/changelog > ${pkg_dir}/changelog.gz
  DEPENDS ${pkg_dir}/changelog)
set(pkg_outputs ${pkg_dir}/changelog.gz)
install(FILES ${pkg_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kadex)

# The man pages are made from the programs' own --help and --version by
# help2man, so they always list what the programs do.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(man_programs kadex-cli)
  if(TARGET kadex)
    list(APPEND man_programs kadex)
  endif()
  set(man_names_kadex-cli "run, prove and translate KadEX control programs without a window")
  set(man_names_kadex "operator program for small CNC lathes and mills")
  foreach(prog ${man_programs})
    add_custom_command(OUTPUT ${pkg_dir}/${prog}.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg_dir}
      COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1 "--name=${man_names_${prog}}"
              --output=${pkg_dir}/${prog}.1 $<TARGET_FILE:${prog}>
      COMMAND gzip -9nf ${pkg_dir}/${prog}.1
      DEPENDS ${prog})
    list(APPEND pkg_outputs ${pkg_dir}/${prog}.1.gz)
    install(FILES ${pkg_dir}/${prog}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
endif()
add_custom_target(package_files ALL DEPENDS ${pkg_outputs})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kadex)
set(CPACK_PACKAGE_VERSION "${KADEX_PACKAGE_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KADEX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "operator program for small CNC lathes and mills")
set(CPACK_PACKAGE_DESCRIPTION
  "KadEX edits, proves, translates and runs the control programs of small CNC\n\
lathes and mills (up to 8 axes) whose controller is reached over USB or\n\
Ethernet, estimates their run time and shows positions, spindle, feed and\n\
errors live. A built-in model of the controller runs simulated machines.\n\
kadex-cli drives the same core from the command line.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE kadex_arch
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT kadex_arch)
  set(kadex_arch amd64)
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${kadex_arch})
set(CPACK_PACKAGE_FILE_NAME "kadex_${CPACK_PACKAGE_VERSION}_${kadex_arch}")
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR})
include(CPack)
