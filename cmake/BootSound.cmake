# The sound firmware's built-in boot sound: written by a script of ours at
# build time and compiled into the core as bootsound::IMAGE.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QZE_BOOTSOUND_DIR ${CMAKE_BINARY_DIR}/bootsound)
set(QZE_BOOTSOUND_SCRIPT ${CMAKE_SOURCE_DIR}/machines/bootsound/make_bootsound.py)
add_custom_command(
  OUTPUT ${QZE_BOOTSOUND_DIR}/bootsound.qzbs ${QZE_BOOTSOUND_DIR}/bootsound_image.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QZE_BOOTSOUND_DIR}
  COMMAND ${Python3_EXECUTABLE} ${QZE_BOOTSOUND_SCRIPT}
          ${QZE_BOOTSOUND_DIR}/bootsound.qzbs ${QZE_BOOTSOUND_DIR}/bootsound_image.cpp
  DEPENDS ${QZE_BOOTSOUND_SCRIPT}
  COMMENT "Writing the boot sound"
  VERBATIM)
target_sources(qzecore PRIVATE ${QZE_BOOTSOUND_DIR}/bootsound_image.cpp)
