# One static library per source folder ("layer"), linked only to the layers
# below it, so that the linker holds the folders to the order of
# docs/ARCHITECTURE.md.
#
#   twk_layer(<name> [SOURCES file...] [ALONE file...] [PUBLIC dep...]
#             [PRIVATE dep...])
#
# makes twk_<name> from the folder's sources. With TWK_UNITY the SOURCES
# compile eight to a unit; ALONE lists those that keep a unit of their own:
# a file-local name of theirs is also another source's, or a class of theirs
# holds a file-local type, which gcc accepts only in the file it compiles
# (-Wsubobject-linkage), not in one a unit includes. A dependency is PUBLIC where a
# header of the layer includes one of its headers, PRIVATE where only the
# sources do. With TWK_CHECK_LINKS on, each layer is also linked once into a
# shared object with --no-undefined (twk_<name>_links): a symbol the layer
# uses but none of its listed dependencies defines then fails the build,
# even where an executable would happen to pull the definition in from
# elsewhere.

# The standard headers most of the layers' sources include, parsed once per
# tree into a precompiled header (TWK_PCH) that every layer shares: the
# layers compile with the same flags, so twk_support's serves them all.
set(TWK_LAYER_PCH_HEADERS
  <algorithm> <chrono> <cmath> <cstdint> <filesystem> <functional> <map>
  <memory> <mutex> <optional> <string> <string_view> <vector>)

function(twk_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;ALONE;PUBLIC;PRIVATE")
  set(target twk_${name})
  add_library(${target} STATIC ${arg_SOURCES} ${arg_ALONE})
  if(TWK_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE 8)
    if(arg_ALONE)
      set_source_files_properties(${arg_ALONE} PROPERTIES
        SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
  target_link_libraries(${target} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  if(TWK_PCH)
    if(name STREQUAL "support")
      target_precompile_headers(${target} PRIVATE ${TWK_LAYER_PCH_HEADERS})
    else()
      target_precompile_headers(${target} REUSE_FROM twk_support)
    endif()
  endif()
  if(TWK_CHECK_LINKS)
    add_library(${target}_links SHARED ${PROJECT_SOURCE_DIR}/cmake/LinkCheck.cpp)
    target_link_libraries(${target}_links PRIVATE
      "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>")
    target_link_options(${target}_links PRIVATE -Wl,--no-undefined)
    set_target_properties(${target}_links PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layer-links)
  endif()
endfunction()
