# Installing the builder, and CPack's packages of it:
#   native tree   make install (PREFIX, DESTDIR): bin/zorvat, lib/zorvat/stub.exe,
#                 share/man/man1/zorvat.1, share/bash-completion/completions/zorvat;
#                 make deb: the same as a Debian package (CPack's DEB generator)
#   Windows builder's tree  make windows-builder: zorvat.exe and stub.exe in one
#                 folder of a zip (CPack's ZIP generator)
# zorvat finds the image beside itself, else in ../lib/zorvat from its own
# folder (builder/main.cpp), so either layout works as it is unpacked.
#
# Only stub.exe, the 32-bit product image, is installed. stub64.exe is the
# x86-64 test vehicle for machines that cannot run 32-bit programs: an
# update built on it does not run on the 32-bit Windows the product is
# for, so it stays in the build tree (--image names it there).
#
# Installing and packaging take what the build made: they do not build
# "all" first (the test programs), so the Makefile builds what they need.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_PACKAGE_NAME zorvat)
set(CPACK_PACKAGE_VENDOR "Zorvat Update")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "builder of self-contained updates for 32-bit Windows applications")
set(CPACK_PACKAGE_CONTACT "Zorvat Update maintainers <maintainers@zorvat.invalid>")

if(ZORVAT_WINDOWS_BUILDER)
    install(TARGETS zorvat_exe RUNTIME DESTINATION .)
    install(FILES ${BIN_DIR}/stub.exe DESTINATION .)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME zorvat-windows-${PROJECT_VERSION})
else()
    # The manual page and the bash completion, made from the built
    # program's own help (scripts/man-page.sh, scripts/bash-completion.sh).
    set(HELP_FILES_DIR ${CMAKE_BINARY_DIR}/help-files)
    add_custom_command(
        OUTPUT ${HELP_FILES_DIR}/zorvat.1 ${HELP_FILES_DIR}/completion/zorvat
        COMMAND ${CMAKE_COMMAND} -E make_directory ${HELP_FILES_DIR}/completion
        COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/man-page.sh $<TARGET_FILE:zorvat> ${HELP_FILES_DIR}/zorvat.1
        COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/bash-completion.sh $<TARGET_FILE:zorvat>
                ${HELP_FILES_DIR}/completion/zorvat
        DEPENDS zorvat scripts/man-page.sh scripts/bash-completion.sh
        COMMENT "Making zorvat's manual page and bash completion from its help"
        VERBATIM)
    add_custom_target(zorvat_help_files ALL DEPENDS ${HELP_FILES_DIR}/zorvat.1 ${HELP_FILES_DIR}/completion/zorvat)

    # The build tree's zorvat keeps its debugging information (RelWithDebInfo);
    # the package's is stripped. zorvat.exe is linked stripped already.
    set(CPACK_STRIP_FILES ON)
    install(TARGETS zorvat RUNTIME DESTINATION bin)
    install(FILES ${BIN_DIR}/stub.exe DESTINATION lib/zorvat)
    install(FILES ${HELP_FILES_DIR}/zorvat.1 DESTINATION share/man/man1)
    install(FILES ${HELP_FILES_DIR}/completion/zorvat DESTINATION share/bash-completion/completions)

    # The Debian package: installed under /usr; its dependencies are the
    # shared libraries' packages as dpkg-shlibdeps finds them. Signing
    # (osslsigncode) and dialogs from .rc scripts (the mingw-w64 resource
    # compiler) are optional.
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION devel)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS "osslsigncode, binutils-mingw-w64-i686")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    # The description's body; its first line is the summary above.
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "zorvat makes an update executable from the folders of an application's old
versions and its new one: a program image of 65536 bytes for 32-bit Windows
(Windows 95 onwards) with a package appended, which brings any of the old
installations to the new version by whole files or binary patches. It also
lists what an update holds and runs one on an installed folder natively.")
endif()

include(CPack)
