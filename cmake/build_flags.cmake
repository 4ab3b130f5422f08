# quillora_apply_build_flags(DIR): links quillora_build_flags (warnings, sanitizers) into every
# library and program built from DIR and the folders under it. Run once, after all of them exist,
# so that no target of ours can be left without them.
function(quillora_apply_build_flags dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_link_libraries(${target} PRIVATE quillora_build_flags)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    quillora_apply_build_flags(${subdir})
  endforeach()
endfunction()
