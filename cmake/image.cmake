# The updater image: a 32-bit Windows program with no C or C++ runtime that
# runs on Windows 95 and NT 4 and fits, whole, in the first 65536 bytes of
# every update executable. The x86-64 tree builds the same sources with the
# same options where they apply (stub64.exe): a test vehicle for 64-bit
# Wine, held to the same 65536 bytes so that updates built on it have the
# product's layout.
set(IMAGE_SOURCES
    ${PORTABLE_SOURCES}
    app/main_win32.cpp
    platform/runtime_win32.cpp
    platform/fileio_win32.cpp
    platform/platform_win32.cpp
    app/relaunch_win32.cpp
    app/unattended_win32.cpp
    ui/background_win32.cpp
    ui/frame_win32.cpp
    ui/messages_win32.cpp
    ui/pages_win32.cpp
    ui/painting_win32.cpp
    ui/progress_win32.cpp
    ui/runlog_win32.cpp
    app/image.rc
)

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(IMAGE_NAME stub64)
    set(IMAGE_TARGET_OPTIONS -march=x86-64 -mtune=generic)
    set(IMAGE_ENTRY WinMainCRTStartup)          # no leading underscore on x86-64
    set(IMAGE_SUBSYSTEM 5.2)                    # the first 64-bit Windows
else()
    set(IMAGE_NAME stub)
    set(IMAGE_TARGET_OPTIONS -march=i486 -mtune=i686)
    set(IMAGE_ENTRY _WinMainCRTStartup)
    set(IMAGE_SUBSYSTEM 4.0)
endif()
string(REPLACE "." ";" IMAGE_SUBSYSTEM_PARTS ${IMAGE_SUBSYSTEM})
list(GET IMAGE_SUBSYSTEM_PARTS 0 IMAGE_SUBSYSTEM_MAJOR)
list(GET IMAGE_SUBSYSTEM_PARTS 1 IMAGE_SUBSYSTEM_MINOR)

set(IMAGE_COMPILE_OPTIONS
    -Os ${IMAGE_TARGET_OPTIONS} -fno-exceptions -fno-rtti
    -fno-asynchronous-unwind-tables -fno-unwind-tables
    -ffunction-sections -fno-stack-protector
    -fno-threadsafe-statics -fomit-frame-pointer
    # No -fdata-sections: with it mingw-w64's GCC gives every zero-filled
    # variable a .data$ section of its own, whose bytes the file then holds
    # (the UpdaterState alone is 2.9 KiB); without it they share .bss, which
    # takes no room in the file. Unused functions are still collected.
    # Loops must stay loops: the image has no C runtime whose memset,
    # memcpy or strlen the compiler could call in their place.
    -fno-tree-loop-distribute-patterns
    -Wall -Wextra -Wno-unused-parameter)
set(IMAGE_DEFINITIONS WINVER=0x0400 _WIN32_WINNT=0x0400 _WIN32_IE=0x0400 ZORVAT_IMAGE=1)

add_executable(stub WIN32 ${IMAGE_SOURCES})
set_target_properties(stub PROPERTIES
    OUTPUT_NAME ${IMAGE_NAME} SUFFIX .exe RUNTIME_OUTPUT_DIRECTORY ${BIN_DIR})
target_compile_options(stub PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${IMAGE_COMPILE_OPTIONS}>)
target_compile_definitions(stub PRIVATE ${IMAGE_DEFINITIONS})
target_link_options(stub PRIVATE
    -nostartfiles -nostdlib -s -mwindows -static
    -Wl,--gc-sections -Wl,-e,${IMAGE_ENTRY}
    -Wl,--subsystem,windows:${IMAGE_SUBSYSTEM}
    -Wl,--major-os-version,${IMAGE_SUBSYSTEM_MAJOR} -Wl,--minor-os-version,${IMAGE_SUBSYSTEM_MINOR}
    -Wl,--disable-dynamicbase,--disable-nxcompat,--disable-reloc-section
    -Wl,--file-alignment,512 -Wl,--section-alignment,4096)
# CMake adds the default Windows libraries for C++ executables; the image
# names its own, and libgcc last for the few helpers the compiler calls.
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
target_link_libraries(stub PRIVATE kernel32 user32 gdi32 comctl32 comdlg32 advapi32 version gcc)

add_custom_command(TARGET stub POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DIMAGE=$<TARGET_FILE:stub> -P ${CMAKE_SOURCE_DIR}/cmake/check-image-size.cmake
    VERBATIM)

# The image's static checks (tests/image/check-image.sh) run in the native
# tree, so that they run on every machine, whichever Wine it can start.
