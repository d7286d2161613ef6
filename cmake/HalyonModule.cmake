# halyon_include_root(TARGET PREFIX)
#
# Gives TARGET a public include root in which its own folder appears as PREFIX, so that every
# include names its module ("ble_engine/Plugin.h", "helper/Config.h"). The root holds nothing
# but that one link: a module sees only the headers of the modules it links.
function(halyon_include_root target prefix)
  set(root "${PROJECT_BINARY_DIR}/include/${prefix}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${prefix}" SYMBOLIC)
  target_include_directories(${target} PUBLIC "${root}")
endfunction()
