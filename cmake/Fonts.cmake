# The kits' 8 x 16 screen font, drawn at build time by a script of ours from
# Debian's console-setup font Lat15-Fixed16 (public domain, as the package's
# copyright file states), for the firmware to include.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QZE_FONT_PSF /usr/share/consolefonts/Lat15-Fixed16.psf.gz)
set(QZE_FONT ${QZE_ASM_INPUTS}/qz_font_8x16.bin)
add_custom_command(
  OUTPUT ${QZE_FONT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QZE_ASM_INPUTS}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/machines/fonts/make_font.py ${QZE_FONT_PSF} ${QZE_FONT}
  DEPENDS ${CMAKE_SOURCE_DIR}/machines/fonts/make_font.py ${QZE_FONT_PSF}
  COMMENT "Drawing the 8 x 16 screen font"
  VERBATIM)
qze_asm_input(${QZE_FONT})
