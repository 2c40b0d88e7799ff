# What the web preset builds: the update run, the dialog logic, the package and
# protocol code on Web MIDI (shell/web), and the emulated device (emulator/web),
# as static files in one folder. Nothing here needs threads: the page has one.

# The page and everything it loads; any web server can serve the folder as is.
set(UPDATER_WEB_SITE_DIR ${CMAKE_BINARY_DIR}/site)
file(MAKE_DIRECTORY ${UPDATER_WEB_SITE_DIR})

# The package served beside the page is made by a native build's package tool.
include(${CMAKE_CURRENT_LIST_DIR}/HostTools.cmake)
updater_find_host_tools(web scripts/serve-web.sh)

# Nothing here starts a thread; the folders' link lines name the library anyway.
add_library(Threads::Threads INTERFACE IMPORTED)

set(UPDATER_SUBSYSTEMS support protocol package resources midi update session emulator shell)
foreach(dir ${UPDATER_SUBSYSTEMS})
  add_subdirectory(${dir})
endforeach()
