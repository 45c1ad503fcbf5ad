# `cmake --build build --target package`: a Debian package of what
# packaging/CMakeLists.txt installs, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME logondoor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "logondoor maintainers <logondoor@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS logon door, and its logon show on a telnet port")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "logondoor shows a caller the date, the connection speed, the board's name
and an ANSI logon screen with the call's values in it, on a substitute for
the PC, BIOS and DOS it was written for. logondoor-run makes it a door of
the BBS packages that write DOOR32.SYS or DOOR.SYS, or plays it to guests
on a telnet port through the system's socket activation (logondoor.socket,
installed but not enabled). With doorfile, ansiview and comcat for the
sysop, and a sample home.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries the programs link, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded only when asked for, so not depended on: the console fonts (the
# BIOS's ROM fonts, for PNG screen dumps and graphics modes) and FFmpeg
# (VPC_RECORD). The recorder opens the libraries of the major versions its
# headers belong to (lib<name>.so.<major>, pc/record/ffmpeg_library.cc), so
# the packages suggested are the ones holding those files here; Debian's
# name for such a package where dpkg does not know the file. SDL is not
# suggested: these programs open a window only for a graphics mode, which
# none of them sets (the intros, which do, are not installed).
# websockify serves the show's web page (logondoor-web.service).
set(suggests console-data websockify)
pkg_check_modules(RECORDED_FFMPEG QUIET libavutil libavcodec libavformat libswscale)
foreach(name avutil avcodec avformat swscale)
  string(REGEX MATCH "^[0-9]+" major "${RECORDED_FFMPEG_lib${name}_VERSION}")
  if(NOT major)
    message(WARNING "lib${name} not found: the package suggests no FFmpeg for recordings")
    break()
  endif()
  set(package lib${name}${major})
  execute_process(COMMAND dpkg-query -S "*/lib${name}.so.${major}"
                  OUTPUT_VARIABLE owner RESULT_VARIABLE owner_status ERROR_QUIET)
  if(owner_status EQUAL 0 AND owner MATCHES "^([^:, ]+)")
    set(package ${CMAKE_MATCH_1})
  endif()
  list(APPEND suggests ${package})
endforeach()
list(JOIN suggests ", " CPACK_DEBIAN_PACKAGE_SUGGESTS)
# Files installed under /usr, with DESTDIR, so that CMAKE_INSTALL_PREFIX is
# /usr while the units are made and they name /usr/bin/logondoor-run.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
    ${CMAKE_CURRENT_LIST_DIR}/debian/prerm
    ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
