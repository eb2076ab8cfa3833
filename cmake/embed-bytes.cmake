# Writes a C++ source that holds the bytes of INPUT in the array returned by
# the function NAME (declared in HEADER), so that a file compiled at build
# time travels inside the program.
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DHEADER=builder/x.h -DNAME=fn -P embed-bytes.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.new"
"// Generated at build time from ${INPUT}; not to be edited.\n"
"#include \"${HEADER}\"\n\n"
"namespace {\nconst unsigned char embedded[] = {\n    ${bytes}\n};\n}  // namespace\n\n"
"const Bytes& ${NAME}() {\n"
"    static const Bytes bytes(embedded, embedded + sizeof embedded);\n"
"    return bytes;\n}\n")
# Only a changed file is replaced, so an unchanged script rebuilds nothing.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
