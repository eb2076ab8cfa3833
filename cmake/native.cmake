# Native tree: the builder and the native tests, plain and sanitized.
find_package(GTest REQUIRED)
find_package(PNG REQUIRED)
include(GoogleTest)

set(POSIX_SOURCES platform/fileio_posix.cpp platform/memoryfiles.cpp platform/platform_posix.cpp)
set(TEST_SUPPORT_SOURCES tests/support/scripted_ui.cpp tests/support/testfiles.cpp tests/support/scenario.cpp
    tests/support/scenario_run.cpp tests/support/powercut.cpp)
file(GLOB NATIVE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/native/*.cpp
     ${CMAKE_SOURCE_DIR}/tests/common/*.cpp)

set(WARNINGS -Wall -Wextra -Wno-unused-parameter)
set(SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

# The updater's portable code with the POSIX backend, once plain and once
# with AddressSanitizer and UndefinedBehaviorSanitizer.
foreach(variant plain san)
    set(lib updater_${variant})
    add_library(${lib} STATIC ${PORTABLE_SOURCES} ${POSIX_SOURCES})
    target_compile_options(${lib} PRIVATE ${WARNINGS})
    add_library(builder_${variant} STATIC ${BUILDER_SOURCES})
    target_compile_options(builder_${variant} PRIVATE ${WARNINGS})
    target_link_libraries(builder_${variant} PUBLIC ${lib} deflate divsufsort tomlplusplus PNG::PNG)
    target_compile_definitions(builder_${variant} PUBLIC TOML_HEADER_ONLY=0 TOML_SHARED_LIB=1)

    set(tests native_tests_${variant})
    add_executable(${tests} ${NATIVE_TEST_SOURCES} ${TEST_SUPPORT_SOURCES})
    target_compile_options(${tests} PRIVATE ${WARNINGS})
    target_link_libraries(${tests} builder_${variant} ${lib} GTest::gtest GTest::gtest_main)
    target_compile_definitions(${tests} PRIVATE ZORVAT_PATH="${BIN_DIR}/zorvat"
                               REGRESSIONS_DIR="${CMAKE_SOURCE_DIR}/tests/regressions")
    add_dependencies(${tests} zorvat)
    if(variant STREQUAL san)
        foreach(target ${lib} builder_${variant} ${tests})
            target_compile_options(${target} PRIVATE ${SANITIZE} -g -O1)
            target_link_options(${target} PRIVATE ${SANITIZE})
        endforeach()
        gtest_discover_tests(${tests} TEST_PREFIX "san." DISCOVERY_MODE PRE_TEST
                             PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
    else()
        gtest_discover_tests(${tests} DISCOVERY_MODE PRE_TEST)
    endif()
endforeach()

# The builder's command-line tool.
# The console user interface and the apply command link into the tool only:
# tests link their scripted user interface in its place.
add_executable(zorvat ${TOOL_SOURCES})
target_compile_options(zorvat PRIVATE ${WARNINGS})
target_compile_definitions(zorvat PRIVATE ZORVAT_VERSION="${PROJECT_VERSION}")
target_link_libraries(zorvat builder_plain updater_plain)
set_target_properties(zorvat PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${BIN_DIR})

# The code page table that the Windows builder's tests compare with its own
# (tests/winbuilder/codepage-table.sh): the same program on iconv.
add_executable(codepage_table tests/winbuilder/codepage_table.cpp)
target_link_libraries(codepage_table builder_plain)

# The manifest and version information of built updates on both images,
# read back by an independent PE reader (python3-pefile) and compared with
# their project files (tests/image/check-identity.py).
add_test(NAME image.manifest_and_version_information_read_by_pefile
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/image/check-identity.py ${BIN_DIR}/zorvat
                 ${BIN_DIR}/stub.exe ${BIN_DIR}/stub64.exe)

# The updater images' static checks (size, subsystem version, imports, no
# CMOV in the 32-bit one): here rather than in the Windows trees, so that
# they run on every machine, whichever Wine it can start. The images are
# built by the Windows trees (make build builds them first).
foreach(image stub stub64)
    add_test(NAME image.${image}_size_imports_and_instructions
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/image/check-image.sh
                     ${BIN_DIR}/${image}.exe ${CMAKE_SOURCE_DIR}/tests/image/allowed-imports.txt)
endforeach()

# Both images built again in fresh trees elsewhere are the same files.
add_test(NAME image.two_builds_are_byte_identical
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/image/check-reproducible.sh ${CMAKE_SOURCE_DIR} ${BIN_DIR})

# The layers: no file includes a folder above its own (tests/layers/), and
# the check itself catches each kind of upward include.
add_test(NAME layers.includes
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/layers/check-layers.sh ${CMAKE_SOURCE_DIR})
add_test(NAME layers.check_catches_upward_includes
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/layers/check-layers-test.sh
                 ${CMAKE_SOURCE_DIR}/tests/layers/check-layers.sh)

# Installing the builder and its Debian package (make install, make deb).
include(cmake/packaging.cmake)

# What is installed, as make install lays it out under DESTDIR: the files
# and nothing else, the installed zorvat finding its image, the manual page
# (through groff, every option of the help in it) and the bash completion.
add_test(NAME install.layout_manual_and_completion
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/install-test.sh ${CMAKE_BINARY_DIR} ${BIN_DIR}/zorvat)
# The Debian package made by CPack as make deb makes it, unpacked with
# dpkg -x: its control fields and files, and the demo's updates built with
# the unpacked zorvat and its image byte for byte as the build tree's zorvat
# builds them.
add_test(NAME install.deb_builds_the_demo_as_the_build_tree
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/deb-test.sh ${CMAKE_BINARY_DIR} ${BIN_DIR}/zorvat)
set_tests_properties(install.deb_builds_the_demo_as_the_build_tree PROPERTIES TIMEOUT 600)

# The benchmarks of the compressed stream format (make bench).
include(cmake/bench.cmake)
