# webview_embed_assets(<target> <resource-prefix> <dir>... [FILES <path-in-table>=<file>...])
#
# Compiles every file under each <dir> into <target> as a GResource, under
# <resource-prefix> followed by the file's path relative to its folder; FILES adds
# single files (for example ones produced at build time) under a path of their own.
# The framework's AssetTable serves them with the same prefix.
find_program(WEBVIEW_GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
pkg_check_modules(WEBVIEW_GIO REQUIRED IMPORTED_TARGET GLOBAL gio-2.0)

function(webview_embed_assets target prefix)
  cmake_parse_arguments(ARG "" "" "FILES" ${ARGN})
  get_property(count GLOBAL PROPERTY WEBVIEW_EMBED_COUNT)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(GLOBAL PROPERTY WEBVIEW_EMBED_COUNT ${count})
  set(name "webview_assets_${count}")
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  set(xml "${out_dir}/${name}.gresource.xml")
  set(source "${out_dir}/${name}.c")

  set(entries "")
  set(depends "")
  foreach(dir ${ARG_UNPARSED_ARGUMENTS})
    get_filename_component(dir "${dir}" ABSOLUTE)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${dir}/*")
    list(SORT files)
    foreach(file ${files})
      file(RELATIVE_PATH rel "${dir}" "${file}")
      list(APPEND entries "${rel}=${file}")
    endforeach()
  endforeach()
  foreach(pair ${ARG_FILES})
    string(FIND "${pair}" "=" at)
    string(SUBSTRING "${pair}" 0 ${at} rel)
    math(EXPR rest "${at} + 1")
    string(SUBSTRING "${pair}" ${rest} -1 file)
    string(REGEX REPLACE "^/+" "" rel "${rel}")
    get_filename_component(file "${file}" ABSOLUTE)
    list(APPEND entries "${rel}=${file}")
  endforeach()

  set(body "")
  foreach(pair ${entries})
    string(FIND "${pair}" "=" at)
    string(SUBSTRING "${pair}" 0 ${at} rel)
    math(EXPR rest "${at} + 1")
    string(SUBSTRING "${pair}" ${rest} -1 file)
    # Already-compressed formats stay as they are.
    if(rel MATCHES "\\.(png|jpe?g|gif|webp|woff2?|ico|gz|br)$")
      set(compressed "")
    else()
      set(compressed " compressed=\"true\"")
    endif()
    string(APPEND body "    <file alias=\"${rel}\"${compressed}>${file}</file>\n")
    list(APPEND depends "${file}")
  endforeach()
  file(MAKE_DIRECTORY "${out_dir}")
  file(CONFIGURE OUTPUT "${xml}" CONTENT
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"${prefix}\">\n${body}  </gresource>\n</gresources>\n")

  add_custom_command(
    OUTPUT "${source}"
    COMMAND ${WEBVIEW_GLIB_COMPILE_RESOURCES} --generate-source --c-name=${name} --target=${source} ${xml}
    DEPENDS "${xml}" ${depends}
    COMMENT "Embedding assets under ${prefix} into ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${source}")
  target_link_libraries(${target} PRIVATE PkgConfig::WEBVIEW_GIO)
endfunction()
