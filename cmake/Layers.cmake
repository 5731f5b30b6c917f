# The program's layers as libraries. Each folder under src/ is one layer and
# one static library, pixlane_<layer>, that links only the layers below it.
#
# A library alone would stop upward calls only at link time, and not at all
# for a header-only type. So every layer also compiles against an include
# root of its own, <build>/layers/<layer>/, which holds links to its own
# folder and to the folders of the layers below it and nothing else: from the
# optimizer, #include "engine/executor.h" is simply not found. A header that
# none of its layer's sources includes would escape that, so each layer also
# compiles one generated source that includes all of its headers.
#
#   pixlane_layer(<layer> [BELOW <layers...>] [EXCLUDE <regex>])
#     Defines pixlane_<layer> from src/<layer>/**.cpp. BELOW names the layers
#     it may use; theirs are added. EXCLUDE leaves out the sources and headers
#     whose path matches (a sub-library of the same layer takes them).
#   pixlane_use_layer(<target> <layers...> [WHOLE <layers...>])
#     Lets the program, a test, bench or fuzz target see and link the given
#     layers (and what is below them), as their own code does. Layers after
#     WHOLE are linked whole, every object used or not: the program does so
#     for the layer whose module takes its code from the program.

set(PIXLANE_LAYER_ROOTS ${CMAKE_BINARY_DIR}/layers)

# <build>/layers/<name>/ with one link per folder under src/.
function(pixlane_include_root name)
  set(root ${PIXLANE_LAYER_ROOTS}/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(folder IN LISTS ARGN)
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
endfunction()

# Adds to `target` a generated source that includes every header of
# src/<folder> (recursively) not matching `exclude`.
function(pixlane_check_headers target folder exclude)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/${folder}/*.h)
  if(exclude)
    list(FILTER headers EXCLUDE REGEX "${exclude}")
  endif()
  set(content "// Generated: every header of src/${folder}, compiled against the layer's include root.\n")
  foreach(header IN LISTS headers)
    string(APPEND content "#include \"${header}\"\n")
  endforeach()
  set(out ${PIXLANE_LAYER_ROOTS}/${target}_headers.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT "${content}")
  target_sources(${target} PRIVATE ${out})
endfunction()

function(pixlane_layer layer)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXCLUDE" "BELOW")
  set(visible ${layer})
  foreach(below IN LISTS arg_BELOW)
    get_property(below_visible GLOBAL PROPERTY PIXLANE_LAYER_VISIBLE_${below})
    if(NOT below_visible)
      message(FATAL_ERROR "layer ${layer}: layer ${below} is not defined (define the lower layers first)")
    endif()
    list(APPEND visible ${below_visible})
  endforeach()
  list(REMOVE_DUPLICATES visible)
  set_property(GLOBAL PROPERTY PIXLANE_LAYER_VISIBLE_${layer} ${visible})
  set_property(GLOBAL APPEND PROPERTY PIXLANE_LAYERS ${layer})

  pixlane_include_root(${layer} ${visible})

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${layer}/*.cpp)
  if(arg_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${arg_EXCLUDE}")
  endif()
  add_library(pixlane_${layer} STATIC ${sources})
  target_include_directories(pixlane_${layer} PRIVATE ${PIXLANE_LAYER_ROOTS}/${layer})
  pixlane_check_headers(pixlane_${layer} ${layer} "${arg_EXCLUDE}")
  foreach(below IN LISTS arg_BELOW)
    target_link_libraries(pixlane_${layer} PUBLIC pixlane_${below})
  endforeach()
endfunction()

function(pixlane_use_layer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "WHOLE")
  set(layers ${arg_UNPARSED_ARGUMENTS} ${arg_WHOLE})
  set(visible "")
  foreach(layer IN LISTS layers)
    get_property(layer_visible GLOBAL PROPERTY PIXLANE_LAYER_VISIBLE_${layer})
    if(NOT layer_visible)
      message(FATAL_ERROR "${target}: layer ${layer} is not defined")
    endif()
    list(APPEND visible ${layer_visible})
    if(layer IN_LIST arg_WHOLE)
      target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,pixlane_${layer}>")
    else()
      target_link_libraries(${target} PRIVATE pixlane_${layer})
    endif()
  endforeach()
  # One layer: its own root. Several (the program's entry): a root of their union.
  list(JOIN layers "+" name)
  list(LENGTH layers count)
  if(count GREATER 1)
    list(REMOVE_DUPLICATES visible)
    pixlane_include_root(${name} ${visible})
  endif()
  target_include_directories(${target} PRIVATE ${PIXLANE_LAYER_ROOTS}/${name})
endfunction()
