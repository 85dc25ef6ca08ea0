# orvane live on capture devices and sound sources, with the servers the
# tests start themselves (Xvfb, PulseAudio): label servers, not run under
# ThreadSanitizer. The tone and file sound start none and run there too.
pkg_check_modules(ORV_X11 IMPORTED_TARGET x11)
orv_gtest(capture_cli_test LABEL servers SOURCES capture_cli_test.cpp)
if(TARGET capture_cli_test)
  target_link_libraries(capture_cli_test PRIVATE orvplatform)
  target_compile_definitions(capture_cli_test PRIVATE ORV_FFMPEG="${ORV_FFMPEG_PROGRAM}")
  orv_runs_orvane(capture_cli_test)
  set_property(TEST capture_cli_test APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=Capture.BadSourcesExitTwo")
  if(TARGET BlendraFilter AND TARGET StampFilter AND TARGET Cuecaster AND ORV_X11_FOUND)
    # The X client that draws the desktop's picture.
    add_executable(x11_quadrants x11_quadrants.c)
    target_link_libraries(x11_quadrants PRIVATE PkgConfig::ORV_X11)
    target_compile_definitions(capture_cli_test PRIVATE ORV_BLENDRA_FILTER="$<TARGET_FILE:BlendraFilter>"
                               ORV_STAMP_FILTER="$<TARGET_FILE:StampFilter>" ORV_CUECASTER="$<TARGET_FILE:Cuecaster>"
                               ORV_X11_QUADRANTS="$<TARGET_FILE:x11_quadrants>")
    add_dependencies(capture_cli_test BlendraFilter StampFilter Cuecaster x11_quadrants)
    foreach(run MissingDevicesGiveOneLine ScreenCaptureShowsTheDesktop PulseAudioSoundIsTheTone
                ToneAndFileSound)
      add_test(NAME capture_cli_test.${run} COMMAND capture_cli_test --gtest_brief=1 --gtest_filter=Capture.${run})
      if(run STREQUAL "ToneAndFileSound")
        orv_test_properties(capture_cli_test.${run} host realtime)
      else()
        orv_test_properties(capture_cli_test.${run} servers)
      endif()
    endforeach()
  endif()
endif()

# The names of devices and sound sources, and the capture clock.
orv_gtest(capture_test LABEL host SOURCES capture_test.cpp LIBS orvplatform orvmedia)
if(TARGET capture_test)
  target_include_directories(capture_test PRIVATE ${PROJECT_SOURCE_DIR}/host/media)
endif()
