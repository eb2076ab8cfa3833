# The image's linker script: the toolchain's own default (ld --verbose),
# changed where the image gains room by it:
#   - read-only data (.rdata) is placed in .text: one section less in the
#     file, whose 512-byte alignment cost up to 511 bytes;
#   - the constructor and destructor lists' end markers go: the image has
#     no startup code that walks them (it has no global constructors);
#   - unwind tables (.eh_frame) are discarded: the image has no exceptions
#     and nothing in it unwinds, so a helper that brings them (libgcc's)
#     brings no dead bytes with it.
# Every change is checked to have applied, so that a different binutils
# fails the configuration instead of silently giving the default layout.
# In: IMAGE_LINKER_SCRIPT (the file to write). Uses CMAKE_CXX_COMPILER.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-prog-name=ld
                OUTPUT_VARIABLE image_ld OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${image_ld} --verbose OUTPUT_VARIABLE ld_verbose RESULT_VARIABLE ld_result)
if(NOT ld_result EQUAL 0)
    message(FATAL_ERROR "${image_ld} --verbose failed: no default linker script to start from")
endif()
# The script is printed between two lines of '=' signs.
string(REGEX MATCH "\n=+\n(.*)\n=+\n" script_block "${ld_verbose}")
set(script "${CMAKE_MATCH_1}")

function(change_script pattern replacement what)
    string(REGEX REPLACE "${pattern}" "${replacement}" changed "${script}")
    if(changed STREQUAL script)
        message(FATAL_ERROR "the image's linker script: ${what} did not apply to ${image_ld}'s default")
    endif()
    set(script "${changed}" PARENT_SCOPE)
endfunction()

change_script("(\n *\\*\\(\\.text\\.\\*\\))"
              "\\1\n    *(.rdata)\n    *(SORT(.rdata$*))" "read-only data into .text")
change_script("LONG \\(-1\\);( LONG \\(-1\\);)?" "" "the list start markers")
change_script("(SORT_BY_NAME\\(\\.[cd]tors\\.\\*\\)\\)\\);)[ \n]*LONG \\(0\\);( LONG \\(0\\);)?" "\\1"
              "the list end markers")
change_script("KEEP ?\\(\\*\\(\\.eh_frame\\*?\\)\\)" "" "unwind tables out of .eh_frame")
change_script("(/DISCARD/ :[ \n]*{)" "\\1\n    *(.eh_frame*)" "unwind tables discarded")
file(WRITE ${IMAGE_LINKER_SCRIPT} "${script}\n")
