# Turns a text file into a C++ source that defines one std::string_view constant.
# Usage: cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... -P EmbedText.cmake
file(READ "${INPUT}" content)
set(delimiter "lrx_text")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n#include <string_view>\nnamespace lrx::resources {\nextern const std::string_view ${SYMBOL};\nconst std::string_view ${SYMBOL} = R\"${delimiter}(${content})${delimiter}\";\n}\n")
