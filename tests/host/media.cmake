# The host's media filters and the orvane stamp and export-read commands.
find_program(ORV_FFMPEG_PROGRAM ffmpeg REQUIRED)
orv_gtest(media_test LABEL host SOURCES media_test.cpp stamp_cli_test.cpp LIBS orvmedia orvgraph)
if(TARGET media_test)
  target_include_directories(media_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  target_compile_definitions(media_test PRIVATE ORV_FFMPEG="${ORV_FFMPEG_PROGRAM}")
  orv_runs_orvane(media_test)
  # The end-to-end stamp runs need the watermark filter's library.
  if(TARGET StampFilter)
    target_compile_definitions(media_test PRIVATE ORV_STAMP_FILTER="$<TARGET_FILE:StampFilter>")
    add_dependencies(media_test StampFilter)
  endif()
  # The export section has one fixed name in the whole system.
  set_tests_properties(media_test PROPERTIES RESOURCE_LOCK orvane_export_section)
endif()

# The converters between 4:2:0 pictures and BGR24, over bands of threads.
orv_gtest(yuvrgb_test LABEL host threads SOURCES yuvrgb_test.cpp LIBS orvmedia)

# The mixing job with a mixer of the test's own and, with the mixer's library
# built, orvane mix end to end.
orv_gtest(mix_test LABEL host SOURCES mix_job_test.cpp mix_cli_test.cpp LIBS orvmedia orvgraph orvpublic)
if(TARGET mix_test)
  target_include_directories(mix_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  target_compile_definitions(mix_test PRIVATE ORV_FFMPEG="${ORV_FFMPEG_PROGRAM}")
  orv_runs_orvane(mix_test)
  if(TARGET BlendraFilter)
    target_compile_definitions(mix_test PRIVATE ORV_BLENDRA_FILTER="$<TARGET_FILE:BlendraFilter>")
    add_dependencies(mix_test BlendraFilter)
  endif()
  # Its clock is drawn by the watermark filter.
  if(TARGET StampFilter)
    target_compile_definitions(mix_test PRIVATE ORV_STAMP_FILTER="$<TARGET_FILE:StampFilter>")
    add_dependencies(mix_test StampFilter)
  endif()
endif()

# orvane stamp and mix keeping the input's other streams, on files ffmpeg makes.
orv_gtest(streams_cli_test LABEL host SOURCES streams_cli_test.cpp)
if(TARGET streams_cli_test)
  target_include_directories(streams_cli_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  target_link_libraries(streams_cli_test PRIVATE orvplatform)
  target_compile_definitions(streams_cli_test PRIVATE ORV_FFMPEG="${ORV_FFMPEG_PROGRAM}")
  orv_runs_orvane(streams_cli_test)
  if(TARGET StampFilter AND TARGET BlendraFilter)
    target_compile_definitions(streams_cli_test PRIVATE ORV_STAMP_FILTER="$<TARGET_FILE:StampFilter>"
                                                        ORV_BLENDRA_FILTER="$<TARGET_FILE:BlendraFilter>")
    add_dependencies(streams_cli_test StampFilter BlendraFilter)
  endif()
endif()

# How orvane stamp and mix encode: pixel formats, output options, containers
# on a pipe, colours, refusals; end to end with the watermark filter's library.
orv_gtest(encode_cli_test LABEL host SOURCES encode_cli_test.cpp LIBS orvplatform)
if(TARGET encode_cli_test)
  target_include_directories(encode_cli_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  target_compile_definitions(encode_cli_test PRIVATE ORV_FFMPEG="${ORV_FFMPEG_PROGRAM}")
  orv_runs_orvane(encode_cli_test)
  if(TARGET StampFilter)
    target_compile_definitions(encode_cli_test PRIVATE ORV_STAMP_FILTER="$<TARGET_FILE:StampFilter>")
    add_dependencies(encode_cli_test StampFilter)
  endif()
endif()
