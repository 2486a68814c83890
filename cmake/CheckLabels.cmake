# Checks a label file written by ld65 -Ln: every line must read
# "al <hex address up to FFFFFF> .<name>", as the emulator loads it.
# Run as: cmake -DLABELS=<file> -P CheckLabels.cmake
file(STRINGS ${LABELS} lines)
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(NOT line MATCHES "^al 0*[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f] \\.[^ \t]+$")
    # Printed plainly first: a fatal message is rewrapped to the terminal's width.
    message(NOTICE "${LABELS}:${number}: expected 'al <hex address> .<name>', not '${line}'")
    message(FATAL_ERROR "label file refused")
  endif()
endforeach()
