# Tools that run during a cross build (the Windows programs, the web page) come
# from a native build of this project. `script` is what builds them first.
function(updater_find_host_tools build script)
  set(UPDATER_HOST_TOOLS_DIR "" CACHE PATH
      "A native build of this project (e.g. build/default) with package-tool built")
  set(tool ${UPDATER_HOST_TOOLS_DIR}/package/tool/package-tool)
  if(NOT EXISTS ${tool})
    message(FATAL_ERROR "The ${build} build runs the native package-tool, not found at "
                        "${tool}: build it first (${script} does) or set UPDATER_HOST_TOOLS_DIR")
  endif()
  set(UPDATER_HOST_PACKAGE_TOOL ${tool} PARENT_SCOPE)
endfunction()
