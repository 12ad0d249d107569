# Packages of the whole kit, made by `cpack` in the build tree.
#
# Linux: a Debian package, modelq_<version>_<arch>.deb, with the libraries,
# headers, CMake and pkg-config files, the Python package, the programs with
# their manual pages, the udev rule and the docs, installed under /usr.
# Dependencies come from dpkg-shlibdeps.
#
# Windows (the MinGW cross build): a 64-bit installer made with NSIS,
# modelq-<version>-win64.exe, and a ZIP of the same tree,
# modelq-<version>-win64.zip: bin/ (the DLLs, modelq.exe and the .NET
# assembly ModelQ.dll), include/, lib/
# (both kinds of import library, the CMake package, pkg-config files) and
# share/doc/modelq/; the installer adds Uninstall.exe and its entry among the
# installed programs. docs/windows.md describes the tree.
set(CPACK_PACKAGE_NAME modelq)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "ModelQ host kit team <modelq@example.org>")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_PACKAGE_VENDOR "ModelQ host kit team")
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_PACKAGE_INSTALL_DIRECTORY ModelQ)
  # The uninstall entry and the vendor's key: Software\...\Uninstall\ModelQ.
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY ModelQ)
  set(CPACK_NSIS_PACKAGE_NAME "ModelQ host kit ${PROJECT_VERSION}")
  set(CPACK_NSIS_DISPLAY_NAME "ModelQ host kit ${PROJECT_VERSION}")
  # A 64-bit installer: NSIS makes a 32-bit one unless told, which installs
  # into the 32-bit views of the file system and the registry (and does not
  # run at all where Windows has no 32-bit layer).
  set(CPACK_NSIS_DEFINES "Target amd64-unicode")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  # An installed older version is uninstalled first (silently with /S).
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  # PATH is left alone: CPack's PATH editing cuts a long PATH.
  set(CPACK_NSIS_MODIFY_PATH OFF)
  # The uninstaller removes the vendor's key once the kit's own key under it
  # has gone and it is empty (this hook runs after that).
  set(CPACK_NSIS_DELETE_ICONS_EXTRA "DeleteRegKey /ifempty SHCTX 'Software\\\\${CPACK_PACKAGE_VENDOR}'")
  set(CPACK_GENERATOR NSIS ZIP)
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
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
endif()
include(CPack)
