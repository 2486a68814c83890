# Fails when a source of core/ includes a header of a layer above it.
# Usage: cmake -DCORE=<core folder> -P CheckCoreIncludes.cmake
file(GLOB sources ${CORE}/*.h ${CORE}/*.cpp)
set(found "")
foreach(source ${sources})
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](devices|cards|system|QZEKit|QZE6502)/")
  foreach(line ${lines})
    get_filename_component(name ${source} NAME)
    string(APPEND found "\n  core/${name}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "core/ includes what stands above it:${found}")
endif()
