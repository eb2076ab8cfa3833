# Win32 tests: the same sources with the Win32 backend, built with the full
# runtime and GoogleTest (cross-built from Debian's sources), linked static,
# run under Wine through the emulator of the toolchain file.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

file(GLOB WIN32_TEST_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/tests/win32/*_test.cpp ${CMAKE_SOURCE_DIR}/tests/common/*.cpp)
# The dialog tests link the common controls and dialogs, whose libraries
# make every process that loads them start and end about a second slower
# under Wine: they are a program of their own.
list(REMOVE_ITEM WIN32_TEST_SOURCES ${CMAKE_SOURCE_DIR}/tests/win32/dialogs_test.cpp)
add_executable(win32_tests
    ${WIN32_TEST_SOURCES}
    tests/win32/driver.cpp tests/win32/wizard.cpp tests/win32/stored_streams.cpp tests/win32/cutoff.cpp
    tests/support/testfiles.cpp tests/support/scenario.cpp
    ${PORTABLE_SOURCES} ${BUILDER_CORE_SOURCES}
    platform/fileio_win32.cpp platform/memoryfiles.cpp platform/platform_win32.cpp tests/support/scripted_ui.cpp)
target_compile_options(win32_tests PRIVATE -Wall -Wextra -Wno-unused-parameter)
target_link_libraries(win32_tests gtest gtest_main version)
target_link_options(win32_tests PRIVATE -static)
# The image tests start the real image; its path as the Wine side sees it.
target_compile_definitions(win32_tests PRIVATE STUB_IMAGE_POSIX_PATH="${BIN_DIR}/${IMAGE_NAME}.exe")
# The updates the wizard tests drive, made by the native builder before the
# tests run (scripts/wine-tests.sh).
target_compile_definitions(win32_tests PRIVATE WIZARD_FIXTURES_POSIX_DIR="${CMAKE_BINARY_DIR}/wizard-fixtures")
add_dependencies(win32_tests stub holdfile)

# A second process that holds a file open.
add_executable(holdfile tests/win32/holdfile.cpp)
target_link_options(holdfile PRIVATE -static)
target_compile_definitions(win32_tests PRIVATE HOLDFILE_POSIX_PATH="$<TARGET_FILE:holdfile>")
gtest_discover_tests(win32_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

# The tests of names in code page 932 once more, with that code page: Wine
# takes a program's ANSI code page from the locale of its environment, and
# scripts/wine-prefix.sh compiles ja_JP.UTF-8 into the tree. Where it could
# not, the tests say which code page they had and CTest counts them skipped;
# in the suite's other runs they skip as well.
add_test(NAME codepage932.double_byte_names COMMAND win32_tests --gtest_filter=CodePage932*:DoubleByteNames*)
set_tests_properties(codepage932.double_byte_names PROPERTIES
                     ENVIRONMENT "LC_ALL=ja_JP.UTF-8;LOCPATH=${CMAKE_BINARY_DIR}/wine/locale"
                     SKIP_REGULAR_EXPRESSION "not 932")

# The read-only tests as an unprivileged user, in a prefix of its own
# (as root, Wine lets a program write to a read-only file).
add_test(NAME update.unprivileged
         COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/wine-unprivileged.sh $<TARGET_FILE:win32_tests>)
set_tests_properties(update.unprivileged PROPERTIES TIMEOUT 300
                     ENVIRONMENT ZORVAT_WINE_ARCH=${ZORVAT_WINE_ARCH})

# An update killed at moments spread over its run, and stopped between a
# delete and its rename by the engine's test hook (interrupt_driver): every
# file stays whole, and the next run finishes the update. About a minute
# under Wine on a PC, ten in the emulated 32-bit PC (scripts/vm32/).
add_executable(interrupt_driver tests/win32/interrupt_driver.cpp
    ${PORTABLE_SOURCES} platform/fileio_win32.cpp platform/memoryfiles.cpp platform/platform_win32.cpp tests/support/scripted_ui.cpp)
target_compile_options(interrupt_driver PRIVATE -Wall -Wextra -Wno-unused-parameter)
target_link_libraries(interrupt_driver version)
target_link_options(interrupt_driver PRIVATE -static)
add_dependencies(win32_tests interrupt_driver)
add_test(NAME update.killed_and_run_again
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/win32/crash/kill-test.sh ${BIN_DIR}/zorvat
                 ${BIN_DIR}/${IMAGE_NAME}.exe $<TARGET_FILE:interrupt_driver> ${CMAKE_BINARY_DIR}/crash-test)
set_tests_properties(update.killed_and_run_again PROPERTIES TIMEOUT 1800
                     ENVIRONMENT ZORVAT_WINE_ARCH=${ZORVAT_WINE_ARCH})

# Every default dialog made into a real one (tests/win32/dialogs_test.cpp).
set(DIALOG_SUPPORT_SOURCES
    tests/win32/dialog_preview.cpp tests/win32/stored_streams.cpp
    tests/support/testfiles.cpp tests/support/scripted_ui.cpp
    ${PORTABLE_SOURCES} ${BUILDER_CORE_SOURCES} builder/look/defaulttexts.cpp
    platform/fileio_win32.cpp platform/memoryfiles.cpp platform/platform_win32.cpp)
add_executable(win32_dialog_tests tests/win32/dialogs_test.cpp ${DIALOG_SUPPORT_SOURCES})
target_compile_options(win32_dialog_tests PRIVATE -Wall -Wextra -Wno-unused-parameter)
target_link_libraries(win32_dialog_tests gtest gtest_main version comctl32 comdlg32 gdi32)
target_link_options(win32_dialog_tests PRIVATE -static)
gtest_discover_tests(win32_dialog_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

# Shows one default dialog as the wizard will (tests/win32/dialogshow.cpp);
# scripts/dialog-screenshots.sh runs it under Xvfb for a screenshot of each.
add_executable(dialogshow tests/win32/dialogshow.cpp ${DIALOG_SUPPORT_SOURCES})
target_compile_options(dialogshow PRIVATE -Wall -Wextra -Wno-unused-parameter)
target_link_libraries(dialogshow version comctl32 comdlg32 gdi32)
target_link_options(dialogshow PRIVATE -static)
add_test(NAME dialogs.screenshots
         COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/dialog-screenshots.sh $<TARGET_FILE:dialogshow>
                 ${CMAKE_BINARY_DIR}/screenshots)
set_tests_properties(dialogs.screenshots PROPERTIES TIMEOUT 300
                     ENVIRONMENT ZORVAT_WINE_ARCH=${ZORVAT_WINE_ARCH})

# The wizard walked at 96, 144 and 192 DPI, themed (Wine's Light theme)
# and with modern_look = false, every page pictured under build/look.
add_test(NAME wizard.walked_at_every_display_scale_themed_and_classic
         COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/look-screenshots.sh ${CMAKE_SOURCE_DIR}/build/look)
set_tests_properties(wizard.walked_at_every_display_scale_themed_and_classic PROPERTIES TIMEOUT 1500
                     ENVIRONMENT ZORVAT_WINE_ARCH=${ZORVAT_WINE_ARCH})

# Programs that drive an update's wizard from outside, kept in build/bin
# (NAME64.exe from the x86-64 tree): the demo's user, which walks the
# wizard and takes screenshots (make demo), the benchmark's driver, which
# times an update under Wine and how long its progress page goes
# unanswered, and the benchmark's floor of a safe replace under Wine
# (bench/wizard-bench.sh).
foreach(driver demo_driver wizard_bench_driver replace_floor)
    if(driver STREQUAL replace_floor)
        add_executable(${driver} bench/replace_floor.cpp)
    else()
        if(driver STREQUAL demo_driver)
            set(source tests/win32/demo_driver.cpp)
        else()
            set(source bench/wizard_bench_driver.cpp)
        endif()
        add_executable(${driver} ${source} tests/win32/wizard.cpp tests/win32/driver.cpp)
        target_link_libraries(${driver} gdi32 user32)
    endif()
    target_link_options(${driver} PRIVATE -static)
    set_target_properties(${driver} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${BIN_DIR})
    if(ZORVAT_WINE_ARCH STREQUAL "win64")
        set_target_properties(${driver} PROPERTIES OUTPUT_NAME ${driver}64)
    endif()
endforeach()
