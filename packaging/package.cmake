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
# (recordings of the screen). SDL, which the intros open for a window, is
# loaded only by a graphics mode, which none of these programs sets.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "console-data, libavformat59, libavcodec59, libswscale6")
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
