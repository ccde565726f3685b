# What the program carries inside: the window's layout description, and on
# Linux the icons (Windows gets both through its resource script).
function(teiler_embed_program_resources target)
  if(WIN32)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/resources/teiler.rc)
  else()
    teiler_embed_resources(${target} TF_TEILER=${TEILER_LAYOUT})
  endif()
endfunction()
