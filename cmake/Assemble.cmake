# Assembles every X.s below the given folders with ca65 and links it with
# ld65, using X.cfg beside it or the flat 64 KB layout. The image lands in
# ${QZE_ASM_DIR}/<path relative to the source tree>/X.bin.
#
# A folder holding one X.cfg and no X.s is one program of several objects:
# its .s files are assembled one by one and linked together with X.cfg into
# ${QZE_ASM_DIR}/<path>/X, with the label file X.lbl. Only the symbols the
# sources export reach that label file, so it names what a debugger should
# show. Files the build makes for programs (fonts) live in ${QZE_ASM_INPUTS},
# which every assembly searches for .include and .incbin.
#
# Every label file is checked line by line: a bad one would make the machine
# that loads it fail to open.
#
# Sources are assembled for the 65C02 unless qze_asm_cpu names another
# processor for a folder above them (the QZ-2's are for the 65816).
find_program(QZE_CA65 ca65 REQUIRED)
find_program(QZE_LD65 ld65 REQUIRED)
set(QZE_ASM_DIR ${CMAKE_BINARY_DIR}/asm)
set(QZE_ASM_INPUTS ${CMAKE_BINARY_DIR}/asm-inputs)
set(QZE_CHECK_LABELS ${CMAKE_SOURCE_DIR}/cmake/CheckLabels.cmake)

# Adds a file made by the build for the programs to include.
function(qze_asm_input file)
  set_property(GLOBAL APPEND PROPERTY QZE_ASM_INPUT_FILES ${file})
endfunction()

# Assembles the sources below `dir` (relative to the source tree) for `cpu`.
function(qze_asm_cpu dir cpu)
  set_property(GLOBAL APPEND PROPERTY QZE_ASM_CPUS "${CMAKE_SOURCE_DIR}/${dir}|${cpu}")
endfunction()

# The --cpu of sources in `src_dir`: that of the nearest folder above it
# given to qze_asm_cpu, else the 65C02.
function(qze_asm_cpu_of src_dir out)
  get_property(cpus GLOBAL PROPERTY QZE_ASM_CPUS)
  set(cpu 65C02)
  set(best 0)
  foreach(entry ${cpus})
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 dir)
    list(GET entry 1 name)
    string(LENGTH "${dir}" length)
    if((src_dir STREQUAL dir OR src_dir MATCHES "^${dir}/") AND length GREATER best)
      set(cpu ${name})
      set(best ${length})
    endif()
  endforeach()
  set(${out} ${cpu} PARENT_SCOPE)
endfunction()

# Records an image and its label file under the source folder it belongs to,
# for qze_stage_machines.
function(qze_asm_image rel_dir image labels)
  set_property(GLOBAL APPEND PROPERTY QZE_ASM_IMAGES "${rel_dir}|${image}|${labels}")
endfunction()

function(qze_assemble_tree target)
  get_property(inputs GLOBAL PROPERTY QZE_ASM_INPUT_FILES)
  set(ca65_flags -I ${QZE_ASM_INPUTS} --bin-include-dir ${QZE_ASM_INPUTS})
  set(input_dirs)
  foreach(input ${inputs})
    get_filename_component(input_dir ${input} DIRECTORY)
    list(APPEND input_dirs ${input_dir})
  endforeach()
  list(REMOVE_DUPLICATES input_dirs)
  foreach(input_dir ${input_dirs})
    if(NOT input_dir STREQUAL QZE_ASM_INPUTS)
      list(APPEND ca65_flags --bin-include-dir ${input_dir})
    endif()
  endforeach()
  set(outputs)
  foreach(dir ${ARGN})
    # Programs of several objects first, so their sources are left out below.
    file(GLOB_RECURSE cfgs CONFIGURE_DEPENDS ${dir}/*.cfg)
    set(program_dirs)
    foreach(cfg ${cfgs})
      get_filename_component(src_dir ${cfg} DIRECTORY)
      get_filename_component(name ${cfg} NAME)
      string(REGEX REPLACE "\\.cfg$" "" name ${name})
      if(EXISTS ${src_dir}/${name}.s)
        continue()
      endif()
      list(APPEND program_dirs ${src_dir})
      file(RELATIVE_PATH rel_dir ${CMAKE_SOURCE_DIR} ${src_dir})
      get_filename_component(parent_rel ${rel_dir} DIRECTORY)
      set(out_dir ${QZE_ASM_DIR}/${rel_dir})
      # A name without an extension gets .bin, as a single source's image does.
      get_filename_component(extension ${name} LAST_EXT)
      if(extension)
        set(image ${out_dir}/${name})
        set(labels ${out_dir}/${name}.lbl)
      else()
        set(image ${out_dir}/${name}.bin)
        set(labels ${out_dir}/${name}.lbl)
      endif()
      qze_asm_cpu_of(${src_dir} cpu)
      file(GLOB sources CONFIGURE_DEPENDS ${src_dir}/*.s)
      file(GLOB includes CONFIGURE_DEPENDS ${src_dir}/*.inc)
      set(objects)
      foreach(src ${sources})
        get_filename_component(stem ${src} NAME_WE)
        set(obj ${out_dir}/${stem}.o)
        # ca65 names every file the source includes, wherever it lives.
        add_custom_command(
          OUTPUT ${obj}
          COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
          COMMAND ${QZE_CA65} --cpu ${cpu} ${ca65_flags} -I ${src_dir} --create-dep ${obj}.d -o ${obj} ${src}
          DEPFILE ${obj}.d
          DEPENDS ${src} ${includes} ${inputs}
          COMMENT "Assembling ${rel_dir}/${stem}.s"
          VERBATIM)
        list(APPEND objects ${obj})
      endforeach()
      add_custom_command(
        OUTPUT ${image} ${labels}
        COMMAND ${QZE_LD65} -C ${cfg} -o ${image} -Ln ${labels} ${objects}
        COMMAND ${CMAKE_COMMAND} -DLABELS=${labels} -P ${QZE_CHECK_LABELS}
        DEPENDS ${objects} ${cfg} ${QZE_CHECK_LABELS}
        COMMENT "Linking ${rel_dir}/${name}"
        VERBATIM)
      list(APPEND outputs ${image})
      qze_asm_image(${parent_rel} ${image} ${labels})
    endforeach()

    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.s)
    foreach(src ${sources})
      get_filename_component(src_dir ${src} DIRECTORY)
      if(src_dir IN_LIST program_dirs)
        continue()
      endif()
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
      get_filename_component(rel_dir ${rel} DIRECTORY)
      get_filename_component(name ${src} NAME_WE)
      set(cfg ${src_dir}/${name}.cfg)
      if(NOT EXISTS ${cfg})
        set(cfg ${CMAKE_SOURCE_DIR}/cmake/flat64k.cfg)
      endif()
      set(out_dir ${QZE_ASM_DIR}/${rel_dir})
      set(obj ${out_dir}/${name}.o)
      set(bin ${out_dir}/${name}.bin)
      file(GLOB includes ${src_dir}/*.inc)
      qze_asm_cpu_of(${src_dir} cpu)
      add_custom_command(
        OUTPUT ${bin}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
        COMMAND ${QZE_CA65} --cpu ${cpu} ${ca65_flags} -g -I ${src_dir} -o ${obj} ${src}
        COMMAND ${QZE_LD65} -C ${cfg} -o ${bin} -Ln ${out_dir}/${name}.lbl ${obj}
        COMMAND ${CMAKE_COMMAND} -DLABELS=${out_dir}/${name}.lbl -P ${QZE_CHECK_LABELS}
        DEPENDS ${src} ${cfg} ${includes} ${inputs} ${QZE_CHECK_LABELS}
        COMMENT "Assembling ${rel}"
        VERBATIM)
      list(APPEND outputs ${bin})
      qze_asm_image(${rel_dir} ${bin} ${out_dir}/${name}.lbl)
    endforeach()
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()

# Stages the machines' resource folders at <build dir>/<path>: every folder
# below `dir` that holds a description gets its .machine files and the images
# (with label files) assembled from its sources, as the application finds
# them among its resources.
function(qze_stage_machines target dir assembled)
  get_property(images GLOBAL PROPERTY QZE_ASM_IMAGES)
  file(GLOB_RECURSE descriptions CONFIGURE_DEPENDS ${dir}/*.machine)
  set(staged)
  foreach(description ${descriptions})
    get_filename_component(src_dir ${description} DIRECTORY)
    get_filename_component(name ${description} NAME)
    file(RELATIVE_PATH rel_dir ${CMAKE_SOURCE_DIR} ${src_dir})
    set(stage_dir ${CMAKE_BINARY_DIR}/${rel_dir})
    add_custom_command(
      OUTPUT ${stage_dir}/${name}
      COMMAND ${CMAKE_COMMAND} -E copy ${description} ${stage_dir}/${name}
      DEPENDS ${description}
      VERBATIM)
    list(APPEND staged ${stage_dir}/${name})
    foreach(entry ${images})
      string(REPLACE "|" ";" entry "${entry}")
      list(GET entry 0 image_dir)
      if(NOT image_dir STREQUAL rel_dir)
        continue()
      endif()
      list(GET entry 1 image)
      list(GET entry 2 labels)
      get_filename_component(image_name ${image} NAME)
      get_filename_component(labels_name ${labels} NAME)
      if(${stage_dir}/${image_name} IN_LIST staged)
        continue()
      endif()
      add_custom_command(
        OUTPUT ${stage_dir}/${image_name} ${stage_dir}/${labels_name}
        COMMAND ${CMAKE_COMMAND} -E copy ${image} ${stage_dir}/${image_name}
        COMMAND ${CMAKE_COMMAND} -E copy ${labels} ${stage_dir}/${labels_name}
        DEPENDS ${image} ${assembled}
        VERBATIM)
      list(APPEND staged ${stage_dir}/${image_name})
    endforeach()
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${staged})
  add_dependencies(${target} ${assembled})
endfunction()
