# Writes the page's files into a C++ source as raw strings, so that the
# binary serves them with nothing outside it.
# -DOUT=file.cpp -DHTML= -DJS= -DCSS=
set(body "// Made by embed_page.cmake from the files in page/; edit those.\n#include \"web/page_assets.h\"\n\nnamespace veltview {\n")
foreach(pair "kPageHtml;${HTML}" "kPageJs;${JS}" "kPageCss;${CSS}")
  list(GET pair 0 name)
  list(GET pair 1 file)
  file(READ "${file}" text)
  string(FIND "${text}" ")VELTPAGE\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the raw string's end mark")
  endif()
  string(APPEND body "const char *const ${name} = R\"VELTPAGE(${text})VELTPAGE\";\n")
endforeach()
string(APPEND body "\n} // namespace veltview\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
