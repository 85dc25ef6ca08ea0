# The live host's pieces.
orv_gtest(live_test LABEL host SOURCES live_test.cpp ${PROJECT_SOURCE_DIR}/host/subrip.cpp LIBS orvplatform)
if(TARGET live_test)
  target_include_directories(live_test PRIVATE ${PROJECT_SOURCE_DIR}/host)
endif()
