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
    ui/inuse_win32.cpp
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
    # 32-bit Windows keeps the stack 4-byte aligned, and nothing in the
    # image needs more (no SSE): no realigning code in every function.
    set(IMAGE_TARGET_OPTIONS -march=i486 -mtune=i686 -mpreferred-stack-boundary=2)
    set(IMAGE_ENTRY _WinMainCRTStartup)
    set(IMAGE_SUBSYSTEM 4.0)
endif()
string(REPLACE "." ";" IMAGE_SUBSYSTEM_PARTS ${IMAGE_SUBSYSTEM})
list(GET IMAGE_SUBSYSTEM_PARTS 0 IMAGE_SUBSYSTEM_MAJOR)
list(GET IMAGE_SUBSYSTEM_PARTS 1 IMAGE_SUBSYSTEM_MINOR)

# Link-time optimisation sees the whole image at once: functions used once
# are folded into their caller, and on 32-bit x86 those local to the image
# take their arguments in registers. The code is made at link time, so
# these options are given to the link as well.
set(IMAGE_CODE_OPTIONS
    -Os -flto ${IMAGE_TARGET_OPTIONS} -fno-exceptions -fno-rtti
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
    -fno-threadsafe-statics -fomit-frame-pointer
    # Loops must stay loops: the image has no C runtime whose memset,
    # memcpy or strlen the compiler could call in their place (and its
    # own memset and memcpy would call themselves).
    -fno-tree-loop-distribute-patterns)
# No -ffunction-sections or -fdata-sections: the link-time compilation
# removes what nothing calls, and a section per function would cost its
# alignment; with -fdata-sections mingw-w64's GCC gives every zero-filled
# variable a .data$ section whose bytes the file then holds.
set(IMAGE_COMPILE_OPTIONS ${IMAGE_CODE_OPTIONS} -Wall -Wextra -Wno-unused-parameter)
set(IMAGE_DEFINITIONS WINVER=0x0400 _WIN32_WINNT=0x0400 _WIN32_IE=0x0400 ZORVAT_IMAGE=1)

set(IMAGE_LINKER_SCRIPT ${CMAKE_BINARY_DIR}/image.ld)
include(cmake/image-linker-script.cmake)

add_executable(stub WIN32 ${IMAGE_SOURCES})
# The resource script's own inputs: CMake does not scan it for them.
set_source_files_properties(app/image.rc PROPERTIES OBJECT_DEPENDS
    "${CMAKE_SOURCE_DIR}/app/manifest.xml;${CMAKE_SOURCE_DIR}/app/zorvat.ico")
set_target_properties(stub PROPERTIES
    OUTPUT_NAME ${IMAGE_NAME} SUFFIX .exe RUNTIME_OUTPUT_DIRECTORY ${BIN_DIR})
target_compile_options(stub PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${IMAGE_COMPILE_OPTIONS}>)
target_compile_definitions(stub PRIVATE ${IMAGE_DEFINITIONS})
target_link_options(stub PRIVATE
    -nostartfiles -nostdlib -s -mwindows -static
    ${IMAGE_CODE_OPTIONS}
    -Wl,-T,${IMAGE_LINKER_SCRIPT}
    # No time stamp in the header: the same sources give the same image,
    # and the same update, on every machine and every day.
    -Wl,--no-insert-timestamp
    -Wl,--gc-sections -Wl,-e,${IMAGE_ENTRY}
    -Wl,--subsystem,windows:${IMAGE_SUBSYSTEM}
    -Wl,--major-os-version,${IMAGE_SUBSYSTEM_MAJOR} -Wl,--minor-os-version,${IMAGE_SUBSYSTEM_MINOR}
    -Wl,--disable-dynamicbase,--disable-nxcompat,--disable-reloc-section
    -Wl,--file-alignment,512 -Wl,--section-alignment,4096)
set_property(TARGET stub APPEND PROPERTY LINK_DEPENDS ${IMAGE_LINKER_SCRIPT})
# CMake adds the default Windows libraries for C++ executables; the image
# names its own. No libgcc: the image divides 64-bit numbers with its own
# scaleDown, and a call to any other compiler helper fails the link.
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
target_link_libraries(stub PRIVATE kernel32 user32 gdi32 comctl32 comdlg32 advapi32 version)

add_custom_command(TARGET stub POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DIMAGE=$<TARGET_FILE:stub> -P ${CMAKE_SOURCE_DIR}/cmake/check-image-size.cmake
    VERBATIM)

# The image's static checks (tests/image/check-image.sh) run in the native
# tree, so that they run on every machine, whichever Wine it can start.
