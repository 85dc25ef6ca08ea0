# The mixer's settings page over a stand-in mixer; on Windows also in the
# platform's property frame. Included from tests/CMakeLists.txt.
set(page_test_sources ${CMAKE_CURRENT_LIST_DIR}/page_test.cpp)
if(WIN32)
  # The page's objects run inside the test program, which carries their resources.
  get_target_property(page_rc orvblendrapage_objs ORV_RESOURCE_SCRIPT)
  list(APPEND page_test_sources ${CMAKE_CURRENT_LIST_DIR}/page_frame_test.cpp ${page_rc})
endif()
orv_gtest(blendra_page_tests LABEL blendra SOURCES ${page_test_sources} LIBS orvblendrapage_objs)
if(TARGET blendra_page_tests)
  target_include_directories(blendra_page_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  # On Windows the frame also shows the page of the mixer's own library.
  if(WIN32 AND TARGET BlendraFilter)
    target_compile_definitions(blendra_page_tests PRIVATE BLENDRA_MODULE="$<TARGET_FILE:BlendraFilter>")
    add_dependencies(blendra_page_tests BlendraFilter)
  endif()
endif()

# A program that shows the page in the property frame, for scripts/page-screenshot.
if(WIN32 AND NOT ORV_FUZZ)
  add_executable(page_show ${CMAKE_CURRENT_LIST_DIR}/page_show.cpp ${page_rc})
  orv_warnings(page_show)
  target_link_libraries(page_show PRIVATE orvblendrapage_objs)
endif()
