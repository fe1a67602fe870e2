# Two Debian packages from one build (cpack -G DEB): kestruned, Qt-free, with everything
# the service needs; and kestrune, the GUI, which depends on it (it becomes kestruned
# without a display). Binaries are stripped, and the libraries they link become the
# packages' dependencies through dpkg-shlibdeps.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "kestrune")
set(CPACK_PACKAGE_VENDOR "The Kestrune developers")
set(CPACK_PACKAGE_CONTACT "The Kestrune developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
# The units name the executables by the install prefix: the package must use the same.
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL daemon gui)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(KESTRUNE_PACKAGE_MAINTAINER "The Kestrune developers <kestrune@localhost>" CACHE STRING
    "The Maintainer field of the Debian packages")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTRUNE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")

set(CPACK_DEBIAN_DAEMON_PACKAGE_NAME "kestruned")
set(CPACK_DEBIAN_DAEMON_PACKAGE_SECTION "admin")
# systemd-sysusers and systemctl in the maintainer scripts; udevadm when udev runs.
set(CPACK_DEBIAN_DAEMON_PACKAGE_DEPENDS "systemd")
set(CPACK_DEBIAN_DAEMON_PACKAGE_RECOMMENDS "udev, polkitd | policykit-1")
string(CONCAT CPACK_COMPONENT_DAEMON_DESCRIPTION
    "feeds the HID KESTRUNE USB hardware watchdog, without a window\n"
    "The HID KESTRUNE watchdog resets a PC that stops feeding it. kestruned sends it a\n"
    "heartbeat every 500 ms and tells it when the session ends; it can watch the display\n"
    "adapters and reboot when one drops out. It links no toolkit and runs as the systemd\n"
    "service kestruned.service, as a user of its own.")
set(CPACK_DEBIAN_DAEMON_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/data/debian/kestruned/postinst"
    "${PROJECT_SOURCE_DIR}/data/debian/kestruned/prerm"
    "${PROJECT_SOURCE_DIR}/data/debian/kestruned/postrm")
set(CPACK_DEBIAN_DAEMON_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_GUI_PACKAGE_NAME "kestrune")
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "kestruned (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_GUI_PACKAGE_RECOMMENDS "qt6-wayland")
string(CONCAT CPACK_COMPONENT_GUI_DESCRIPTION
    "desktop companion of the HID KESTRUNE USB hardware watchdog\n"
    "The HID KESTRUNE watchdog resets a PC that stops feeding it. kestrune feeds it, shows\n"
    "and changes its settings and reset records, with a window and a tray icon; without a\n"
    "display it becomes kestruned.")

include(CPack)
