# cmake -DIN=<file.bmp> -DOUT=<file.cpp> -DID=<resource id> -DINCLUDE=<header> -P embed_bitmap.cmake:
# writes a C++ source that files the BMP as a bitmap resource of the module it is linked into (the
# native counterpart of a BITMAP line of a resource script).
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)"
       "\\1\n" bytes "${bytes}")
get_filename_component(name ${IN} NAME)
set(text "// Generated from ${name} by embed_bitmap.cmake.\n#include \"${INCLUDE}\"\n\nnamespace {\nconst unsigned char kBitmap[] = {\n${bytes}};\n}  // namespace\n\nORV_BITMAP_RESOURCE(${ID}, kBitmap, sizeof kBitmap);\n")
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
