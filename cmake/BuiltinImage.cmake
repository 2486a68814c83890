# Built-in images that scripts of ours write at build time, compiled into the
# core as byte arrays; the kits' firmware may include them too.
include_guard(GLOBAL)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# qze_builtin_image(folder script image source comment): runs `script image
# source` in the build's `folder` and adds the source to the core.
function(qze_builtin_image folder script image source comment)
  set(dir ${CMAKE_BINARY_DIR}/${folder})
  add_custom_command(
    OUTPUT ${dir}/${image} ${dir}/${source}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${Python3_EXECUTABLE} ${script} ${dir}/${image} ${dir}/${source}
    DEPENDS ${script} ${CMAKE_SOURCE_DIR}/machines/image_source.py
    COMMENT "${comment}"
    VERBATIM)
  target_sources(qzecore PRIVATE ${dir}/${source})
  qze_asm_input(${dir}/${image})
endfunction()
