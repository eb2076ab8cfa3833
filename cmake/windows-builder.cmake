# The builder for Windows (build/winbuilder, make windows-builder):
# build/bin/zorvat.exe, cross-built for x86-64 with mingw-w64 and linked
# static, so that nothing but the system's DLLs goes beside it; and its
# tests, which run it under 64-bit Wine (tests/winbuilder/).
#
# Its libraries are built here from Debian's own: zlib as
# libz-mingw-w64-dev ships it built, libdeflate, libdivsufsort and libpng
# from the source packages that scripts/windows-sources.sh fetches (the
# release the native builder links), toml++ from its headers. The builder
# itself is the native one's sources with the _win32 files of the host seam
# in place of the _posix ones (builder/host.h).
set(ZORVAT_SOURCES_FILE ${CMAKE_SOURCE_DIR}/build/sources/sources.cmake CACHE FILEPATH
    "where scripts/windows-sources.sh wrote the source packages' places")
if(NOT EXISTS ${ZORVAT_SOURCES_FILE})
    message(FATAL_ERROR "${ZORVAT_SOURCES_FILE} is missing: scripts/windows-sources.sh fetches the libraries' "
                        "Debian sources (make windows-builder runs it)")
endif()
include(${ZORVAT_SOURCES_FILE})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZORVAT_SOURCES_FILE})
message(STATUS "Windows builder: libdeflate ${LIBDEFLATE_DEBIAN_VERSION}, libdivsufsort ${LIBDIVSUFSORT_DEBIAN_VERSION}, "
               "libpng ${LIBPNG_DEBIAN_VERSION} (Debian sources)")

# Third-party code keeps its own warnings to itself.
set(LIBRARY_OPTIONS -O2 -w)

# zlib, the static library of libz-mingw-w64-dev (not its DLL's import
# library).
find_path(ZLIB_HEADERS zlib.h REQUIRED)
find_library(ZLIB_STATIC NAMES libz.a REQUIRED)
add_library(zlib_static STATIC IMPORTED)
set_target_properties(zlib_static PROPERTIES IMPORTED_LOCATION ${ZLIB_STATIC}
                      INTERFACE_INCLUDE_DIRECTORIES ${ZLIB_HEADERS})

# libdeflate: its library sources, as its Makefile builds them.
file(GLOB LIBDEFLATE_C ${LIBDEFLATE_SOURCE_DIR}/lib/*.c ${LIBDEFLATE_SOURCE_DIR}/lib/x86/*.c)
add_library(deflate STATIC ${LIBDEFLATE_C})
target_include_directories(deflate PUBLIC ${LIBDEFLATE_SOURCE_DIR})
target_compile_options(deflate PRIVATE ${LIBRARY_OPTIONS} -fomit-frame-pointer -std=c99)

# libdivsufsort: its two generated headers as its CMake files make them
# for a compiler with <inttypes.h>, 32-bit indexes, a static library.
set(DIVSUFSORT_GENERATED ${CMAKE_BINARY_DIR}/divsufsort)
file(READ ${LIBDIVSUFSORT_SOURCE_DIR}/VERSION PROJECT_VERSION_FULL)
string(STRIP "${PROJECT_VERSION_FULL}" PROJECT_VERSION_FULL)
foreach(header INTTYPES_H STDDEF_H STDINT_H STDLIB_H STRING_H STRINGS_H MEMORY_H SYS_TYPES_H IO_H FCNTL_H)
    set(HAVE_${header} 1)
endforeach()
set(INLINE inline)
set(INCFILE "#include <inttypes.h>")
set(SAUCHAR_TYPE uint8_t)
set(SAINT32_TYPE int32_t)
set(SAINT32_PRId PRId32)
set(SAINDEX_TYPE int32_t)
set(SAINDEX_PRId PRId32)
set(SAINT_PRId PRId32)
set(W64BIT "")
set(DIVSUFSORT_IMPORT "")
set(DIVSUFSORT_EXPORT "")
configure_file(${LIBDIVSUFSORT_SOURCE_DIR}/include/config.h.cmake ${DIVSUFSORT_GENERATED}/config.h)
configure_file(${LIBDIVSUFSORT_SOURCE_DIR}/include/divsufsort.h.cmake ${DIVSUFSORT_GENERATED}/divsufsort.h @ONLY)
add_library(divsufsort STATIC ${LIBDIVSUFSORT_SOURCE_DIR}/lib/divsufsort.c ${LIBDIVSUFSORT_SOURCE_DIR}/lib/sssort.c
            ${LIBDIVSUFSORT_SOURCE_DIR}/lib/trsort.c ${LIBDIVSUFSORT_SOURCE_DIR}/lib/utils.c)
target_include_directories(divsufsort PUBLIC ${DIVSUFSORT_GENERATED} PRIVATE ${LIBDIVSUFSORT_SOURCE_DIR}/include)
target_compile_definitions(divsufsort PRIVATE HAVE_CONFIG_H=1 __STDC_LIMIT_MACROS __STDC_CONSTANT_MACROS
                           __STDC_FORMAT_MACROS)
target_compile_options(divsufsort PRIVATE ${LIBRARY_OPTIONS} -fomit-frame-pointer)

# libpng: the library's sources with the configuration it ships ready-made
# (scripts/pnglibconf.h.prebuilt, the default one); portable C, no
# processor-specific filters.
set(PNG_GENERATED ${CMAKE_BINARY_DIR}/libpng)
configure_file(${LIBPNG_SOURCE_DIR}/scripts/pnglibconf.h.prebuilt ${PNG_GENERATED}/pnglibconf.h COPYONLY)
set(PNG_C png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset pngtrans pngwio pngwrite
    pngwtran pngwutil)
list(TRANSFORM PNG_C PREPEND ${LIBPNG_SOURCE_DIR}/)
list(TRANSFORM PNG_C APPEND .c)
add_library(png_static STATIC ${PNG_C})
target_include_directories(png_static PUBLIC ${LIBPNG_SOURCE_DIR} ${PNG_GENERATED})
target_compile_definitions(png_static PRIVATE PNG_INTEL_SSE_OPT=0)
target_compile_options(png_static PRIVATE ${LIBRARY_OPTIONS})
target_link_libraries(png_static PUBLIC zlib_static)

# toml++ from its headers alone, compiled into the one file that reads
# project files. Only its own folder is put on the include path: the rest
# of the host's /usr/include is no Windows header.
set(TOML_INCLUDE ${CMAKE_BINARY_DIR}/toml)
find_path(TOMLPLUSPLUS_HEADERS toml++/toml.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(MAKE_DIRECTORY ${TOML_INCLUDE})
file(CREATE_LINK ${TOMLPLUSPLUS_HEADERS}/toml++ ${TOML_INCLUDE}/toml++ SYMBOLIC)
add_library(tomlplusplus INTERFACE)
target_include_directories(tomlplusplus SYSTEM INTERFACE ${TOML_INCLUDE})
target_compile_definitions(tomlplusplus INTERFACE TOML_HEADER_ONLY=1)

set(WARNINGS -Wall -Wextra -Wno-unused-parameter)

# The builder and the updater's code it runs, on the Win32 backend.
add_library(windows_builder STATIC ${BUILDER_SOURCES} ${PORTABLE_SOURCES}
            platform/fileio_win32.cpp platform/memoryfiles.cpp platform/platform_win32.cpp)
target_compile_options(windows_builder PRIVATE ${WARNINGS})
target_link_libraries(windows_builder PUBLIC deflate divsufsort png_static zlib_static tomlplusplus version)

add_executable(zorvat_exe ${TOOL_SOURCES})
target_compile_options(zorvat_exe PRIVATE ${WARNINGS})
target_compile_definitions(zorvat_exe PRIVATE ZORVAT_VERSION="${PROJECT_VERSION}")
target_link_libraries(zorvat_exe windows_builder shell32)
# No link time stamp: two builds of the same sources are the same file.
target_link_options(zorvat_exe PRIVATE -static -s -Wl,--no-insert-timestamp)
set_target_properties(zorvat_exe PROPERTIES OUTPUT_NAME zorvat RUNTIME_OUTPUT_DIRECTORY ${BIN_DIR})

# zorvat.exe with its image in a zip (make windows-builder).
include(cmake/packaging.cmake)

include(cmake/windows-builder-tests.cmake)
