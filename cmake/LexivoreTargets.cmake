# lexivore_library(<name> SOURCES ... DEPS ...): a static library of one module group, or an
# interface library while the group has no sources yet.
function(lexivore_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE lexivore_warnings)
    if(LEXIVORE_TESTING)
      target_compile_definitions(${name} PUBLIC LEXIVORE_TESTING)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# lexivore_sources(<var> <folder>...): the .cpp files directly inside each folder of src/lexivore.
function(lexivore_sources var)
  set(result)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/lexivore/${dir}/*.cpp
                                      ${PROJECT_SOURCE_DIR}/src/lexivore/${dir}/*.c)
    list(APPEND result ${found})
  endforeach()
  set(${var} ${result} PARENT_SCOPE)
endfunction()
