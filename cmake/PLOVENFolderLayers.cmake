# The folders of a library that compiles several, from the bottom up: each includes only the folders before it.
# scripts/check-includes reads them from PLOVENFolderLayers.txt in the build tree, a line per library.
set(PLOVEN_FOLDER_LAYERS_FILE "${PROJECT_BINARY_DIR}/PLOVENFolderLayers.txt")
file(WRITE "${PLOVEN_FOLDER_LAYERS_FILE}" "")

# ploven_folder_layers(<target> <folder>...): the folders below the calling folder, the lowest first.
function(ploven_folder_layers target)
  file(RELATIVE_PATH parent "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  list(TRANSFORM ARGN PREPEND "${parent}/" OUTPUT_VARIABLE folders)
  list(JOIN folders " " line)
  file(APPEND "${PLOVEN_FOLDER_LAYERS_FILE}" "${target} ${line}\n")
endfunction()
