# The project's libraries are defined once, through kel_library(). The definition is recorded so
# that a build needing other compile options for the same code (the fuzz targets, whose coverage
# and sanitizer flags must reach the library code too) makes its own copy with
# kel_library_variant() instead of restating sources, include folders and links.

# kel_library(<name> SOURCES <file>... INCLUDES <dir>... LINK <target>...)
# Paths are relative to the calling folder.
function(kel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES;LINK" ${ARGN})
  list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  list(TRANSFORM ARG_INCLUDES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${ARG_INCLUDES})
  target_link_libraries(${name} PUBLIC ${ARG_LINK})
  set_property(GLOBAL PROPERTY KEL_LIBRARY_${name}_SOURCES "${ARG_SOURCES}")
  set_property(GLOBAL PROPERTY KEL_LIBRARY_${name}_INCLUDES "${ARG_INCLUDES}")
  set_property(GLOBAL PROPERTY KEL_LIBRARY_${name}_LINK "${ARG_LINK}")
  set_property(GLOBAL APPEND PROPERTY KEL_LIBRARIES ${name})
endfunction()

# kel_library_variant(<name> <suffix> OPTIONS <compile option>...)
# A copy of library <name> called <name><suffix>, compiled with the extra options; its links to
# other project libraries go to their copies with the same suffix (made first).
function(kel_library_variant name suffix)
  cmake_parse_arguments(ARG "" "" "OPTIONS" ${ARGN})
  get_property(libraries GLOBAL PROPERTY KEL_LIBRARIES)
  if(NOT name IN_LIST libraries)
    message(FATAL_ERROR "kel_library_variant: no project library ${name}")
  endif()
  get_property(sources GLOBAL PROPERTY KEL_LIBRARY_${name}_SOURCES)
  get_property(includes GLOBAL PROPERTY KEL_LIBRARY_${name}_INCLUDES)
  get_property(links GLOBAL PROPERTY KEL_LIBRARY_${name}_LINK)
  set(variant_links)
  foreach(link ${links})
    if(link IN_LIST libraries)
      list(APPEND variant_links ${link}${suffix})
    else()
      list(APPEND variant_links ${link})
    endif()
  endforeach()
  add_library(${name}${suffix} STATIC ${sources})
  target_include_directories(${name}${suffix} PUBLIC ${includes})
  target_link_libraries(${name}${suffix} PUBLIC ${variant_links})
  target_compile_options(${name}${suffix} PRIVATE ${ARG_OPTIONS})
endfunction()
