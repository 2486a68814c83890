# The sound firmware's built-in boot sound: written by a script of ours at
# build time and compiled into the core as bootsound::IMAGE.
include(cmake/BuiltinImage.cmake)
qze_builtin_image(bootsound ${CMAKE_SOURCE_DIR}/machines/bootsound/make_bootsound.py
                  bootsound.qzbs bootsound_image.cpp "Writing the boot sound")
