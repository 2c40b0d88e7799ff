# What the web preset builds: the update run, the dialog logic, the package and
# protocol code on Web MIDI (shell/web), and the emulated device (emulator/web),
# as static files in one folder. Nothing here needs threads: the page has one.

# The page and everything it loads; any web server can serve the folder as is.
set(UPDATER_WEB_SITE_DIR ${CMAKE_BINARY_DIR}/site)
file(MAKE_DIRECTORY ${UPDATER_WEB_SITE_DIR})

# The package served beside the page is made by a native build's package tool.
set(UPDATER_HOST_TOOLS_DIR "" CACHE PATH
    "A native build of this project (e.g. build/default) with package-tool built")
set(UPDATER_HOST_PACKAGE_TOOL ${UPDATER_HOST_TOOLS_DIR}/package/tool/package-tool)
if(NOT EXISTS ${UPDATER_HOST_PACKAGE_TOOL})
  message(FATAL_ERROR "The web build runs the native package-tool, not found at "
                      "${UPDATER_HOST_PACKAGE_TOOL}: build it first (scripts/serve-web.sh "
                      "does) or set UPDATER_HOST_TOOLS_DIR")
endif()

# Nothing here starts a thread; the folders' link lines name the library anyway.
add_library(Threads::Threads INTERFACE IMPORTED)

set(UPDATER_SUBSYSTEMS support protocol package resources midi update emulator shell)
foreach(dir ${UPDATER_SUBSYSTEMS})
  add_subdirectory(${dir})
endforeach()
