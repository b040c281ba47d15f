cmake_minimum_required(VERSION 3.25)
# Fails when a folder includes one it may not, naming the file.
#
# The viewer (src/): the platform uses nothing of ours, the core only the platform, scene, render
# and camera only the core and the platform; the app uses all.
set(allowed_src_platform platform)
set(allowed_src_core core platform)
set(allowed_src_scene scene core platform)
set(allowed_src_render render core platform)
set(allowed_src_camera camera core platform)
set(allowed_src_app app scene render camera core platform)
#
# The baker (tools/bake/), a folder a stage, each using only the stages before it. The scene
# format's header, src/scene/format.h, is the one file of the viewer's it reads, from any stage.
set(bake_format scene)
set(allowed_bake_base base ${bake_format})
set(allowed_bake_town town base ${bake_format})
set(allowed_bake_import import base ${bake_format})
set(allowed_bake_unwrap unwrap base ${bake_format})
set(allowed_bake_light light unwrap base ${bake_format})
set(allowed_bake_output output light unwrap base ${bake_format})
set(allowed_bake_pipeline pipeline output light unwrap import town base ${bake_format})
set(allowed_bake_cli cli pipeline output light unwrap import town base ${bake_format})
# Folders of the baker that hold no C++ sources.
set(bake_not_code reference)

set(failures "")

# Checks every folder right under ROOT against allowed_<PREFIX>_<folder>.
function(check_root root prefix)
  file(GLOB folders LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/${root} ${SOURCE_DIR}/${root}/*)
  foreach(folder ${folders})
    if(NOT IS_DIRECTORY ${SOURCE_DIR}/${root}/${folder} OR folder IN_LIST ${prefix}_not_code)
      continue()
    endif()
    if(NOT DEFINED allowed_${prefix}_${folder})
      string(APPEND failures "${root}/${folder} has no place in the layers\n")
      continue()
    endif()
    file(GLOB sources ${SOURCE_DIR}/${root}/${folder}/*.h ${SOURCE_DIR}/${root}/${folder}/*.cpp)
    foreach(source ${sources})
      file(STRINGS ${source} includes REGEX "^#include \"[a-z]+/")
      foreach(line ${includes})
        string(REGEX REPLACE "^#include \"([a-z]+)/.*" "\\1" used "${line}")
        if(NOT used IN_LIST allowed_${prefix}_${folder})
          file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
          string(APPEND failures "${name} includes ${used}/, which ${root}/${folder} may not use\n")
        endif()
      endforeach()
      # The baker's folders all include by folder; a bare name would hide the layer it reaches.
      if(prefix STREQUAL "bake")
        file(STRINGS ${source} bare REGEX "^#include \"[a-z_]+\\.h\"")
        foreach(line ${bare})
          file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
          string(APPEND failures "${name}: ${line} names no folder\n")
        endforeach()
      endif()
    endforeach()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

check_root(src src)
check_root(tools/bake bake)
# Nothing of the baker's lies loose beside its stages.
file(GLOB loose ${SOURCE_DIR}/tools/bake/*.h ${SOURCE_DIR}/tools/bake/*.cpp)
foreach(source ${loose})
  file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
  string(APPEND failures "${name} is in no stage's folder\n")
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
