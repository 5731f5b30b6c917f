# Embeds files into the program, gzip-compressed, as a C++ source that defines
# one EmbeddedAssetSet (window/embedded_assets.h). The source is regenerated at
# build time whenever one of the files changes.
#
#   pixlane_embed_assets(<target> <symbol> <base dir> <files...>)
#
# Names in the set are the files' paths relative to <base dir>.

set(PIXLANE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedAssetsScript.cmake)

function(pixlane_embed_assets target symbol base_dir)
  set(files ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/embedded/${symbol}.cpp)
  set(list_file ${CMAKE_BINARY_DIR}/embedded/${symbol}.files)
  file(WRITE ${list_file}.in "${files}")
  configure_file(${list_file}.in ${list_file} COPYONLY)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DSYMBOL=${symbol} -DBASE_DIR=${base_dir} -DLIST_FILE=${list_file}
            -DOUT=${out} -DWORK_DIR=${CMAKE_BINARY_DIR}/embedded/${symbol}.work -P ${PIXLANE_EMBED_SCRIPT}
    DEPENDS ${files} ${list_file} ${PIXLANE_EMBED_SCRIPT}
    COMMENT "Embedding ${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
