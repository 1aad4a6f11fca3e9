# Writes the C++ source of the page's files (page_assets.h), leaving a
# source that would not change alone:
#   cmake -DOUTPUT=file.cpp -DDIRECTORY=page -DFILES="index.html;panel.css;panel.js" -P embed_page.cmake
# index.html is served as "/", every other file under its own name.
set(types_html "text/html; charset=utf-8")
set(types_css "text/css; charset=utf-8")
set(types_js "text/javascript; charset=utf-8")
set(types_png "image/png")

set(arrays "")
set(table "")
set(n 0)
foreach(name IN LISTS FILES)
  file(READ "${DIRECTORY}/${name}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  " bytes "${bytes}")
  get_filename_component(extension "${name}" LAST_EXT)
  string(SUBSTRING "${extension}" 1 -1 extension)
  set(type "${types_${extension}}")
  if(NOT type)
    message(FATAL_ERROR "embed_page.cmake: no content type for ${name}")
  endif()
  if(name STREQUAL "index.html")
    set(path "/")
  else()
    set(path "/${name}")
  endif()
  string(APPEND arrays "const unsigned char kAsset${n}[] = {\n  ${bytes}0x00};\n")
  string(APPEND table "    {\"${path}\", \"${type}\", kAsset${n}, ${size}},\n")
  math(EXPR n "${n} + 1")
endforeach()

file(WRITE "${OUTPUT}.new" "// Made by embed_page.cmake from ${DIRECTORY}; do not edit.
#include \"page_assets.h\"

namespace kt5241::panel {

namespace {
${arrays}}  // namespace

const PageAsset kPageAssets[] = {
${table}};
const std::size_t kPageAssetCount = ${n};

}  // namespace kt5241::panel
")
configure_file("${OUTPUT}.new" "${OUTPUT}" COPYONLY)
file(REMOVE "${OUTPUT}.new")
