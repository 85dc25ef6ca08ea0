# Native install: the filter libraries in lib/orvane, the platform and graph
# libraries they and `orvane` load, the frames library for hosts with frames
# of their own, `orvane`, the public headers with the
# platform headers they include, and orvane-filters.pc for hosts. Everything
# finds its libraries relative to itself, so a prefix can be moved.
include(GNUInstallDirs)
set(orv_filter_dir ${CMAKE_INSTALL_LIBDIR}/orvane)

get_property(orv_install_filters GLOBAL PROPERTY ORV_FILTER_LIBS)
set_target_properties(${orv_install_filters} PROPERTIES INSTALL_RPATH "$ORIGIN/..")
set_target_properties(orvgraph orvframes PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(orvane PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

install(TARGETS orvplatform orvgraph orvframes LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS ${orv_install_filters} LIBRARY DESTINATION ${orv_filter_dir})
install(TARGETS orvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Hosts include <orvane/stampfilter.h> and the like; each includes "orvwin.h" beside it.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/orvane/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvane
        FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_SOURCE_DIR}/platform/include/orvwin.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvane)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/native DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvane
        FILES_MATCHING PATTERN "*.h" PATTERN "orvtest.h" EXCLUDE)

set(orv_pc_version ${PROJECT_VERSION})
file(RELATIVE_PATH orv_pc_up /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" orv_pc_up "${orv_pc_up}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvane-filters.pc.in ${CMAKE_BINARY_DIR}/orvane-filters.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/orvane-filters.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The reference for hosts' developers: the public headers' documentation and docs/reference, rendered by
# Doxygen into reference/html of the build directory (`cmake --build DIR --target reference`, which fails
# on any warning) and installed once rendered.
add_custom_target(reference
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT_DIR=${CMAKE_BINARY_DIR}/reference
          -P ${PROJECT_SOURCE_DIR}/docs/reference/render.cmake
  COMMENT "Rendering the reference" VERBATIM)
install(DIRECTORY ${CMAKE_BINARY_DIR}/reference/html/
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/orvane-filters/reference OPTIONAL)
