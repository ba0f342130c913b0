# Debian's MuPDF ships static libraries whose pkg-config file leaves out most of what they need,
# so the link list is spelled out here.
find_path(MUPDF_INCLUDE_DIR mupdf/fitz.h REQUIRED)
find_library(MUPDF_LIBRARY NAMES libmupdf.a mupdf REQUIRED)
find_library(MUPDF_THIRD_LIBRARY NAMES libmupdf-third.a mupdf-third REQUIRED)
pkg_check_modules(MUPDF_DEPS REQUIRED IMPORTED_TARGET harfbuzz freetype2 libopenjp2 zlib)
find_library(MUJS_LIBRARY NAMES mujs libmujs.so.2 REQUIRED)
find_library(GUMBO_LIBRARY gumbo REQUIRED)
find_library(JBIG2DEC_LIBRARY jbig2dec REQUIRED)
find_library(JPEG_LIBRARY jpeg REQUIRED)

add_library(parvel_mupdf INTERFACE)
target_include_directories(parvel_mupdf SYSTEM INTERFACE ${MUPDF_INCLUDE_DIR})
target_link_libraries(parvel_mupdf INTERFACE
  ${MUPDF_LIBRARY} ${MUPDF_THIRD_LIBRARY} ${MUJS_LIBRARY} ${GUMBO_LIBRARY}
  PkgConfig::MUPDF_DEPS ${JBIG2DEC_LIBRARY} ${JPEG_LIBRARY} m)
