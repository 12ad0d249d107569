# Debian package of the whole kit: `cpack -G DEB` in the build tree gives
# modelq_<version>_<arch>.deb with the libraries, headers, CMake and pkg-config
# files, the Python package, the programs with their manual pages, the udev rule and the docs,
# installed under /usr. Dependencies come from dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME modelq)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "ModelQ host kit team <modelq@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
if(MODELQ_PYTHON_VERSION)
  # The Python package's module is built for this interpreter version only.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3 (>= ${MODELQ_PYTHON_VERSION}~), python3 (<< ${MODELQ_PYTHON_NEXT_VERSION})")
endif()
# The first line of the description is the summary above.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Libraries to find a ModelQ board's serial port or USB bridge, send it
command frames, wait for and decode its replies, and reset it through the
bridge's spare pins; the Python package modelq; the modelq command-line tool
and the modelq-sim virtual board, which works without hardware.")
set(CPACK_GENERATOR DEB)
include(CPack)
