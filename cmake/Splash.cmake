# The video card's built-in splash image: drawn by a script of ours at build
# time and compiled into the core as splash_rom::DATA.
include(cmake/BuiltinImage.cmake)
qze_builtin_image(splash ${CMAKE_SOURCE_DIR}/machines/splash/make_splash.py
                  splash.qzes splash_rom.cpp "Drawing the splash image")
