# The Windows builder's tests, under 64-bit Wine (scripts/windows-builder-tests.sh
# runs them, with a prefix and a Wine server of their own):
#   winbuilder_tests      GoogleTest: the host seam and the console (tests/winbuilder/host_test.cpp)
#   winbuilder.*          zorvat.exe against the native zorvat on the same inputs
#                         (tests/winbuilder/compare.sh), and the code page
#                         conversion of both on every character
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# The stand-in for the resource compilers and a program that echoes its
# arguments (tests/winbuilder/stand_in.cpp), each under its name in a folder
# of its own, so that a test puts exactly one on the search path.
set(STAND_IN_DIR ${CMAKE_BINARY_DIR}/stand-in)
foreach(name windres rc echoargs)
    add_executable(stand_in_${name} tests/winbuilder/stand_in.cpp)
    target_link_libraries(stand_in_${name} shell32)
    target_link_options(stand_in_${name} PRIVATE -static)
    set_target_properties(stand_in_${name} PROPERTIES OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${STAND_IN_DIR}/${name})
endforeach()
set_target_properties(stand_in_echoargs PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${STAND_IN_DIR}/echo)

add_executable(winbuilder_tests tests/winbuilder/host_test.cpp)
target_compile_options(winbuilder_tests PRIVATE ${WARNINGS})
target_compile_definitions(winbuilder_tests PRIVATE STAND_IN_POSIX_DIR="${STAND_IN_DIR}"
                           ZORVAT_EXE_POSIX_PATH="$<TARGET_FILE:zorvat_exe>"
                           STUB_IMAGE_POSIX_PATH="${BIN_DIR}/stub.exe")
target_link_libraries(winbuilder_tests windows_builder gtest gtest_main shell32)
target_link_options(winbuilder_tests PRIVATE -static)
add_dependencies(winbuilder_tests zorvat_exe stand_in_echoargs)
gtest_discover_tests(winbuilder_tests TEST_PREFIX "winbuilder." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

# How the builder writes every character in each ANSI code page, here and
# natively (the native tree builds the same program on iconv).
add_executable(codepage_table tests/winbuilder/codepage_table.cpp)
target_link_libraries(codepage_table windows_builder)
target_link_options(codepage_table PRIVATE -static)
add_test(NAME winbuilder.codepages_as_iconv_writes_them
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/winbuilder/codepage-table.sh
                 ${CMAKE_SOURCE_DIR}/build/native/codepage_table $<TARGET_FILE:codepage_table>)

# Nothing to ship beside zorvat.exe: it imports from the system's DLLs only
# (a runtime linked dynamically by mistake, libstdc++-6.dll or
# libwinpthread-1.dll, would be one more file for every vendor).
add_test(NAME winbuilder.imports_only_system_dlls
         COMMAND bash -c "dlls=$(x86_64-w64-mingw32-objdump -p \"$0\" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr A-Z a-z | sort -u | tr '\\n' ' ')
                          echo \"zorvat.exe imports from: $dlls\"
                          for dll in $dlls; do
                              case $dll in kernel32.dll|user32.dll|advapi32.dll|shell32.dll|version.dll|msvcrt.dll) ;;
                                  *) echo \"$dll is not a DLL of the system\"; exit 1 ;; esac
                          done" $<TARGET_FILE:zorvat_exe>)

# No link time stamp and no path of the machine that built it: two builds
# of the same sources, in any folder, give the same zorvat.exe.
add_test(NAME winbuilder.no_time_stamp_or_build_path
         COMMAND bash -c "stamp=$(x86_64-w64-mingw32-objdump -p \"$0\" | grep -m1 '^Time/Date')
                          echo \"zorvat.exe: $stamp\"
                          case $stamp in *'Jan  1 00:00:00 1970'*) ;; *) echo 'a link time stamp'; exit 1 ;; esac
                          if grep -c -F \"$1\" \"$0\"; then echo \"zorvat.exe holds the path $1\"; exit 1; fi
                          exit 0" $<TARGET_FILE:zorvat_exe> ${CMAKE_SOURCE_DIR})

# zorvat.exe against the native builder (build/native, build/bin/zorvat).
foreach(group demo names commands dialogs refusals)
    add_test(NAME winbuilder.${group}_as_natively
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/winbuilder/compare.sh ${group} ${BIN_DIR}/zorvat
                     $<TARGET_FILE:zorvat_exe> ${STAND_IN_DIR} ${CMAKE_BINARY_DIR}/compare/${group})
    set_tests_properties(winbuilder.${group}_as_natively PROPERTIES TIMEOUT 600)
endforeach()
# The zip that make windows-builder writes: its contents, and the unpacked
# zorvat.exe taking the image beside it (tests/winbuilder/zip-test.sh).
add_test(NAME winbuilder.zip_holds_zorvat_exe_and_its_image
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/winbuilder/zip-test.sh ${CMAKE_BINARY_DIR} ${BIN_DIR}/zorvat
                 ${CMAKE_BINARY_DIR}/compare/zip)
set_tests_properties(winbuilder.zip_holds_zorvat_exe_and_its_image PROPERTIES TIMEOUT 300)
add_custom_target(winbuilder_test_programs ALL DEPENDS zorvat_exe winbuilder_tests codepage_table
                  stand_in_windres stand_in_rc stand_in_echoargs)
