# Assembles every X.s below the given folders with ca65 and links it with
# ld65, using X.cfg beside it or the flat 64 KB layout. The image lands in
# ${QZE_ASM_DIR}/<path relative to the source tree>/X.bin.
find_program(QZE_CA65 ca65 REQUIRED)
find_program(QZE_LD65 ld65 REQUIRED)
set(QZE_ASM_DIR ${CMAKE_BINARY_DIR}/asm)

function(qze_assemble_tree target)
  set(outputs)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.s)
    foreach(src ${sources})
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
      get_filename_component(rel_dir ${rel} DIRECTORY)
      get_filename_component(name ${src} NAME_WE)
      get_filename_component(src_dir ${src} DIRECTORY)
      set(cfg ${src_dir}/${name}.cfg)
      if(NOT EXISTS ${cfg})
        set(cfg ${CMAKE_SOURCE_DIR}/cmake/flat64k.cfg)
      endif()
      set(out_dir ${QZE_ASM_DIR}/${rel_dir})
      set(obj ${out_dir}/${name}.o)
      set(bin ${out_dir}/${name}.bin)
      file(GLOB includes ${src_dir}/*.inc)
      add_custom_command(
        OUTPUT ${bin}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
        COMMAND ${QZE_CA65} --cpu 65C02 -g -I ${src_dir} -o ${obj} ${src}
        COMMAND ${QZE_LD65} -C ${cfg} -o ${bin} -Ln ${out_dir}/${name}.lbl ${obj}
        DEPENDS ${src} ${cfg} ${includes}
        COMMENT "Assembling ${rel}"
        VERBATIM)
      list(APPEND outputs ${bin})
    endforeach()
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
