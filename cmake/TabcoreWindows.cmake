# The 32-bit Windows build: TABCORE.DLL and every program linked -static (a DLL that needs
# libstdc++-6.dll or libwinpthread-1.dll does not load where those are absent), all of them in one
# folder so that a program finds the DLL beside it, and the test programs run under Wine in a
# Wine prefix of this build tree.

add_link_options(-static)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")

if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(TABCORE_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  # No debug channels; no Mono or Gecko (their installers would ask through a window).
  set(TABCORE_WINE_ENV WINEPREFIX=${TABCORE_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${TABCORE_WINE_ENV}
      ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()

# The DLL carries its own name in capitals (the self-registration looks it up as TABCORE.DLL) and
# exports exactly the names of the .def file, undecorated.
#
# The import library cannot come from that .def: its "Name = Name@N" entries give hosts the
# symbols _Name, while a host's __stdcall declarations ask for _Name@N. So the import library is
# made again by dlltool from the decorated names, with --kill-at so that each imports by its
# undecorated name, and replaces the one the linker wrote.
function(tabcore_windows_dll target)
  set(def "${PROJECT_SOURCE_DIR}/frame/tabcore.def")
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME TABCORE SUFFIX ".DLL")
  target_sources(${target} PRIVATE "${def}")

  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${def}")
  file(READ "${def}" text)
  string(REGEX REPLACE "([A-Za-z_][A-Za-z0-9_]*) *= *([A-Za-z0-9_]+@[0-9]+)" "\\2" text "${text}")
  set(import_def "${CMAKE_CURRENT_BINARY_DIR}/TABCORE-import.def")
  file(WRITE "${import_def}" "${text}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_DLLTOOL}" --input-def "${import_def}" --dllname TABCORE.DLL --kill-at
            --output-lib "$<TARGET_LINKER_FILE:${target}>"
    VERBATIM)

  # The class and interface identifiers are data, which the DLL does not export: as with the
  # system's own identifiers (uuid), a host links them from a static library.
  add_library(tabcore_uuid STATIC "${PROJECT_SOURCE_DIR}/frame/guids.cpp")
  target_include_directories(tabcore_uuid PRIVATE "${PROJECT_SOURCE_DIR}/include" "${PROJECT_SOURCE_DIR}")
  tabcore_warnings(tabcore_uuid)
  target_link_libraries(${target} INTERFACE tabcore_uuid)
endfunction()
