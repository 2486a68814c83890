# MP3 streams for the sound firmware's tests and benchmark, made from tones
# by a script of ours at build time into QZE_MP3_DIR; target qze_mp3_fixtures.
set(QZE_MP3_DIR ${CMAKE_BINARY_DIR}/mp3)
include_guard(GLOBAL)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(script ${CMAKE_SOURCE_DIR}/tests/cards/make_mp3_fixtures.py)
add_custom_command(
  OUTPUT ${QZE_MP3_DIR}/made
  COMMAND ${Python3_EXECUTABLE} ${script} ${QZE_MP3_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${QZE_MP3_DIR}/made
  DEPENDS ${script}
  COMMENT "Making the MP3 test streams"
  VERBATIM)
add_custom_target(qze_mp3_fixtures DEPENDS ${QZE_MP3_DIR}/made)
