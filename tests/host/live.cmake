# The live host's pieces: the SubRip file, the caption text on the picture, the
# frames and captions of a run, the outputs installed together, live control.
orv_gtest(live_test LABEL host
          SOURCES live_test.cpp livecontrol_test.cpp ${PROJECT_SOURCE_DIR}/host/subrip.cpp ${PROJECT_SOURCE_DIR}/host/media/livejob.cpp
                  ${PROJECT_SOURCE_DIR}/host/media/livecontrol.cpp ${PROJECT_SOURCE_DIR}/host/media/livetarget.cpp
                  ${PROJECT_SOURCE_DIR}/host/cmd/cmdutil.cpp ${PROJECT_SOURCE_DIR}/host/cmd/conventions.cpp
                  ${PROJECT_SOURCE_DIR}/host/cmd/textoptions.cpp
          LIBS orvplatform orvmedia orvgraph orvpublic orvpicture)
if(TARGET live_test)
  target_include_directories(live_test PRIVATE ${PROJECT_SOURCE_DIR}/host ${PROJECT_SOURCE_DIR}/host/cmd
                             ${PROJECT_SOURCE_DIR}/tests/common)
endif()

# orvane live end to end. The live runs take seconds of real time each: they
# run as tests of their own, beside each other, labelled realtime (too slow
# under the race detector to keep their time).
orv_gtest(live_cli_test LABEL host SOURCES live_cli_test.cpp)
if(TARGET live_cli_test)
  target_include_directories(live_cli_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  target_link_libraries(live_cli_test PRIVATE orvplatform)
  target_compile_definitions(live_cli_test PRIVATE ORV_FFMPEG="${ORV_FFMPEG_PROGRAM}")
  orv_runs_orvane(live_cli_test)
  if(TARGET BlendraFilter AND TARGET StampFilter AND TARGET Cuecaster)
    target_compile_definitions(live_cli_test PRIVATE ORV_BLENDRA_FILTER="$<TARGET_FILE:BlendraFilter>"
                               ORV_STAMP_FILTER="$<TARGET_FILE:StampFilter>" ORV_CUECASTER="$<TARGET_FILE:Cuecaster>")
    add_dependencies(live_cli_test BlendraFilter StampFilter Cuecaster)
    set_property(TEST live_cli_test APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=LiveCommand.*")
    foreach(run Defaults FilesFfmpegMade OfflineWithTheOutputDropped AnOutputThatCannotBeWrittenFailsBeforeTheRun
                AnOutputThatCannotBeInstalledLeavesTheEarlierFiles InterruptedOnceEndsTheRunWithEveryFileWritten
                InterruptedTwiceLeavesNothingHalfWritten QOnTheTerminalEndsTheRunCleanly
                ControlCommandsChangeTheRunningJob
                ReplacedFilesKeepTheirModes TheThumbnailsTemporaryFileIsItsOwn SecondsBoundTheRunWhateverTheSourcesTimesDo
                OfflineCaptionsFollowTheVideo LiveCaptionsCloseTogetherAllCome CaptionsHaveABoxByDefault)
      add_test(NAME live_cli_test.${run} COMMAND live_cli_test --gtest_brief=1 --gtest_filter=LiveEndToEnd.${run})
      set_tests_properties(live_cli_test.${run} PROPERTIES LABELS "host;realtime" TIMEOUT 600)
      if(ORV_SANITIZE STREQUAL "address")
        set_property(TEST live_cli_test.${run} APPEND PROPERTY ENVIRONMENT
                     "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
      elseif(ORV_SANITIZE STREQUAL "thread")
        set_property(TEST live_cli_test.${run} APPEND PROPERTY ENVIRONMENT
                     "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1")
      endif()
    endforeach()
  endif()
endif()

# The live job's outputs: the targets' kinds and how they are shown.
orv_gtest(liveoutputs_test LABEL host SOURCES liveoutputs_test.cpp LIBS orvmedia)
if(TARGET liveoutputs_test)
  target_include_directories(liveoutputs_test PRIVATE ${PROJECT_SOURCE_DIR}/host)
endif()

# orvane live into several outputs, and to servers the tests start on 127.0.0.1
# (nginx with its RTMP module, ffmpeg as an SRT or UDP listener): each test
# apart, those with a server labelled servers.
orv_gtest(outputs_cli_test LABEL host SOURCES outputs_cli_test.cpp)
if(TARGET outputs_cli_test)
  target_include_directories(outputs_cli_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  target_link_libraries(outputs_cli_test PRIVATE orvplatform)
  target_compile_definitions(outputs_cli_test PRIVATE ORV_FFMPEG="${ORV_FFMPEG_PROGRAM}")
  orv_runs_orvane(outputs_cli_test)
  if(TARGET BlendraFilter AND TARGET StampFilter AND TARGET Cuecaster)
    target_compile_definitions(outputs_cli_test PRIVATE ORV_BLENDRA_FILTER="$<TARGET_FILE:BlendraFilter>"
                               ORV_STAMP_FILTER="$<TARGET_FILE:StampFilter>" ORV_CUECASTER="$<TARGET_FILE:Cuecaster>")
    add_dependencies(outputs_cli_test BlendraFilter StampFilter Cuecaster)
    set_property(TEST outputs_cli_test APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=LiveOutputs.BadOutputsExitTwo")
    set(runs FilesAndAPlaylistFromOneEncoding AnHlsWindowKeepsTheLastSegments
             AFullDiskEndsTheRunWithTheOtherFilesFinished AStreamWithoutItsServerLeavesTheFileWhole
             AnRtmpServerReceivesWhileAFileRecords
             AnRtmpServerThatStopsAndComesBack SrtAndUdpListenersReceive)
    foreach(run ${runs})
      add_test(NAME outputs_cli_test.${run} COMMAND outputs_cli_test --gtest_brief=1 --gtest_filter=LiveOutputs.${run})
      set(labels host realtime)
      if(run MATCHES "Rtmp|Srt")
        set(labels servers)
      endif()
      orv_test_properties(outputs_cli_test.${run} ${labels})
    endforeach()
  endif()
endif()
