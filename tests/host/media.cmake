# The host's media filters.
find_program(ORV_FFMPEG_PROGRAM ffmpeg REQUIRED)
orv_gtest(media_test LABEL host SOURCES media_test.cpp LIBS orvmedia orvgraph)
if(TARGET media_test)
  target_include_directories(media_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  target_compile_definitions(media_test PRIVATE ORV_FFMPEG="${ORV_FFMPEG_PROGRAM}")
endif()
