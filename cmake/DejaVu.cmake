# DejaVu, from Debian's fonts-dejavu-core (free to copy and bundle, as its
# copyright file says): the application carries DejaVu Sans Mono for a
# desktop without a fixed-pitch face, and the tests draw with the package's
# faces alone, whatever else the host has.
set(QZE_DEJAVU_DIR /usr/share/fonts/truetype/dejavu)
set(QZE_DEJAVU_FACES DejaVuSans DejaVuSans-Bold DejaVuSansMono DejaVuSansMono-Bold DejaVuSerif DejaVuSerif-Bold)
foreach(face ${QZE_DEJAVU_FACES})
  if(NOT EXISTS ${QZE_DEJAVU_DIR}/${face}.ttf)
    message(FATAL_ERROR "${QZE_DEJAVU_DIR}/${face}.ttf is missing: bash scripts/deps.sh installs fonts-dejavu-core")
  endif()
endforeach()
