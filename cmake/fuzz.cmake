# The fuzz tree (build/fuzz, make fuzz): clang and libFuzzer. Each target
# in fuzz/*_fuzz.cpp is built twice: with AddressSanitizer and
# UndefinedBehaviorSanitizer to find faults (fuzz_NAME), and with source
# coverage (cov_NAME) to replay the corpus the first one grew and measure
# the lines it reaches. make_seeds writes the seed corpora.
find_package(PNG REQUIRED)

set(FUZZ_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
set(FUZZ_COVERAGE -fprofile-instr-generate -fcoverage-mapping)
set(FUZZ_SUPPORT_SOURCES fuzz/support.cpp tests/support/scripted_ui.cpp)
file(GLOB FUZZ_TARGETS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)

foreach(variant fuzz cov)
    if(variant STREQUAL fuzz)
        set(flags ${FUZZ_SANITIZE} -g -O1)
        set(link ${FUZZ_SANITIZE})
    else()
        set(flags ${FUZZ_COVERAGE} -O1)
        set(link ${FUZZ_COVERAGE})
    endif()
    add_library(code_${variant} STATIC ${PORTABLE_SOURCES} platform/fileio_posix.cpp platform/memoryfiles.cpp platform/platform_posix.cpp
                ${BUILDER_SOURCES} ${FUZZ_SUPPORT_SOURCES})
    target_compile_options(code_${variant} PRIVATE ${flags} -fsanitize=fuzzer-no-link)
    target_compile_definitions(code_${variant} PUBLIC TOML_HEADER_ONLY=0 TOML_SHARED_LIB=1)
    target_link_libraries(code_${variant} PUBLIC deflate divsufsort tomlplusplus PNG::PNG)
    foreach(source ${FUZZ_TARGETS})
        get_filename_component(name ${source} NAME_WE)
        string(REPLACE "_fuzz" "" name ${name})
        add_executable(${variant}_${name} ${source})
        target_compile_options(${variant}_${name} PRIVATE ${flags} -fsanitize=fuzzer)
        target_link_options(${variant}_${name} PRIVATE ${link} -fsanitize=fuzzer)
        target_link_libraries(${variant}_${name} code_${variant})
    endforeach()
endforeach()

# The seed maker: plain, with the test support that builds packages.
add_executable(make_seeds fuzz/make_seeds.cpp tests/support/scenario.cpp tests/support/testfiles.cpp
               tests/support/scripted_ui.cpp ${PORTABLE_SOURCES} platform/fileio_posix.cpp platform/memoryfiles.cpp platform/platform_posix.cpp
               ${BUILDER_SOURCES})
target_compile_definitions(make_seeds PRIVATE TOML_HEADER_ONLY=0 TOML_SHARED_LIB=1)
target_link_libraries(make_seeds deflate divsufsort tomlplusplus PNG::PNG)
