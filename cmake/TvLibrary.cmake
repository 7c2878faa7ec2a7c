# tv_library(<name> <folder> [DEPS ...]): a static library of every .cpp below <folder>
# (main.cpp files excluded: those are executables). A folder with no sources yet gives an
# interface library, so the graph stays the same while subsystems fill in.
function(tv_library name folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.c)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/video/Classes)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/video/Classes)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
