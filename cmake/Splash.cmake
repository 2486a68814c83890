# The video card's built-in splash image: drawn by a script of ours at build
# time and compiled into the core as splash_rom::DATA.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QZE_SPLASH_DIR ${CMAKE_BINARY_DIR}/splash)
set(QZE_SPLASH_SCRIPT ${CMAKE_SOURCE_DIR}/machines/splash/make_splash.py)
add_custom_command(
  OUTPUT ${QZE_SPLASH_DIR}/splash.qzes ${QZE_SPLASH_DIR}/splash_rom.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QZE_SPLASH_DIR}
  COMMAND ${Python3_EXECUTABLE} ${QZE_SPLASH_SCRIPT}
          ${QZE_SPLASH_DIR}/splash.qzes ${QZE_SPLASH_DIR}/splash_rom.cpp
  DEPENDS ${QZE_SPLASH_SCRIPT}
  COMMENT "Drawing the splash image"
  VERBATIM)
target_sources(qzecore PRIVATE ${QZE_SPLASH_DIR}/splash_rom.cpp)
