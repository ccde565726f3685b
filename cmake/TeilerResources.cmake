# What the program carries inside: the window's layout description and the
# application icon. Linux embeds them with Qt's resource system; Windows gets
# them through its resource script; the web build as a generated source.
include(TeilerIcons)

function(teiler_embed_program_resources target)
  if(EMSCRIPTEN)
    # The page carries the icon; the program, its window's description.
    teiler_embed_resources(${target} TF_TEILER=${TEILER_LAYOUT})
    return()
  endif()
  teiler_icons(icons)
  add_dependencies(${target} teiler_icons)
  if(WIN32)
    teiler_windows_resources(${target})
  else()
    set(pairs TF_TEILER=${TEILER_LAYOUT})
    # The window icon takes the small sizes; the large ones are installed in the icon theme.
    foreach(png IN LISTS TEILER_ICON_PNGS)
      get_filename_component(name ${png} NAME)
      if(name MATCHES "-(16|20|24|32|40|48)\\.png$")
        list(APPEND pairs icons/${name}=${png})
      endif()
    endforeach()
    teiler_embed_resources(${target} ${pairs})
  endif()
  set(TEILER_ICON_DIR ${TEILER_ICON_DIR} PARENT_SCOPE)
  set(TEILER_ICON_PNGS ${TEILER_ICON_PNGS} PARENT_SCOPE)
  set(TEILER_ICON_ICO ${TEILER_ICON_ICO} PARENT_SCOPE)
endfunction()

# Only the window's layout description, for test programs that build the window.
function(teiler_embed_layout target)
  if(WIN32)
    # With the manifest too, so test programs get the same common controls.
    teiler_windows_resources(${target} LAYOUT_ONLY)
  else()
    teiler_embed_resources(${target} TF_TEILER=${TEILER_LAYOUT})
  endif()
endfunction()
