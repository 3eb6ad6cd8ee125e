# What `cmake --install build` puts where (GNUInstallDirs, under
# CMAKE_INSTALL_PREFIX):
#   bin/               tarvek and every tarvek-SUB (installed by tarvek_command)
#   share/man/man1/    tarvek.1, and tarvek-SUB.1 that shows tarvek.1
#   share/doc/tarvek/  README.md, docs/ and examples/
# and the rules that make tarvek(1) at build time from the option tables
# registered with tarvek_command(... OPTION_TABLE ...).
find_package(CLI11 CONFIG REQUIRED)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION ${CMAKE_INSTALL_DOCDIR})
# examples/run builds from the source tree; installed, the decks run with the
# installed tarvek.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples DESTINATION ${CMAKE_INSTALL_DOCDIR}
        PATTERN run EXCLUDE)

# The roff writer and the page: the standard library and CLI11 only.
add_library(tarvek_manpage STATIC
  ${PROJECT_SOURCE_DIR}/tools/manpage/roff.cpp
  ${PROJECT_SOURCE_DIR}/tools/manpage/tarvek_page.cpp)
target_include_directories(tarvek_manpage PUBLIC ${PROJECT_SOURCE_DIR}/tools)
target_link_libraries(tarvek_manpage PUBLIC CLI11::CLI11)
set_target_properties(tarvek_manpage PROPERTIES
  ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools/manpage)

set(TARVEK_MANUAL_DIR ${PROJECT_BINARY_DIR}/man/man1)

# Run once every directory has registered its commands (deferred to the end of
# the top-level CMakeLists.txt): writes the generator's list of commands, one
# entry per tarvek_command, links the generator to every registered table and
# runs it.
function(tarvek_manual_page_rules)
  get_property(commands GLOBAL PROPERTY TARVEK_COMMANDS)
  set(generated ${PROJECT_BINARY_DIR}/generated/manpage)
  set(includes "")
  set(entries "")
  set(libraries "")
  set(pointers "")
  set(programs "")
  foreach(entry IN LISTS commands)
    if(entry MATCHES "^([^=]+)=([^@]+)@([^@]+)@(.+)$")
      set(program ${CMAKE_MATCH_1})
      string(APPEND includes "#include \"${CMAKE_MATCH_3}\"\n")
      string(APPEND entries
        "      {\"${program}\", [](CLI::App& app) { return describeWith(&::${CMAKE_MATCH_2}, app); }},\n")
      list(APPEND libraries ${CMAKE_MATCH_4})
    else()
      set(program ${entry})
      string(APPEND entries "      {\"${program}\", {}},\n")
    endif()
    list(APPEND programs ${program})
    if(program MATCHES "^tarvek-")
      file(GENERATE OUTPUT ${TARVEK_MANUAL_DIR}/${program}.1 CONTENT ".so man1/tarvek.1\n")
      list(APPEND pointers ${TARVEK_MANUAL_DIR}/${program}.1)
    endif()
  endforeach()
  file(GENERATE OUTPUT ${generated}/command_tables.cpp CONTENT
"// Made by cmake/TarvekInstall.cmake: the commands registered with tarvek_command.
#include \"manpage/command_tables.h\"
${includes}
namespace tarvek::manpage {

const std::vector<RegisteredCommand>& registeredCommands() {
  static const std::vector<RegisteredCommand> commands = {
${entries}  };
  return commands;
}

}  // namespace tarvek::manpage
")
  add_executable(make_manual_page ${PROJECT_SOURCE_DIR}/tools/manpage/make_manual_page.cpp
                 ${generated}/command_tables.cpp)
  target_link_libraries(make_manual_page PRIVATE tarvek_manpage ${libraries})
  set_target_properties(make_manual_page PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools/manpage)
  target_compile_definitions(make_manual_page PRIVATE
    TARVEK_VERSION="${PROJECT_VERSION}" TARVEK_DOC_DIR="${CMAKE_INSTALL_FULL_DOCDIR}")
  add_custom_command(OUTPUT ${TARVEK_MANUAL_DIR}/tarvek.1
    COMMAND make_manual_page ${TARVEK_MANUAL_DIR}/tarvek.1
    DEPENDS make_manual_page
    COMMENT "Manual page tarvek(1) from the option tables")
  add_custom_target(tarvek_manual_page ALL DEPENDS ${TARVEK_MANUAL_DIR}/tarvek.1)
  # `cmake --build build --target tarvek_commands`: every command and the page,
  # without the tests.
  add_custom_target(tarvek_commands)
  add_dependencies(tarvek_commands ${programs} tarvek_manual_page)
  # The installed page names the guide where this installation puts it (the
  # prefix of `cmake --install --prefix` included), so it is written anew.
  install(FILES ${pointers} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(CODE "
    set(docdir \"${CMAKE_INSTALL_DOCDIR}\")
    if(NOT IS_ABSOLUTE \"\${docdir}\")
      set(docdir \"\${CMAKE_INSTALL_PREFIX}/\${docdir}\")
    endif()
    set(mandir \"${CMAKE_INSTALL_MANDIR}/man1\")
    if(NOT IS_ABSOLUTE \"\${mandir}\")
      set(mandir \"\${CMAKE_INSTALL_PREFIX}/\${mandir}\")
    endif()
    set(page \"\$ENV{DESTDIR}\${mandir}/tarvek.1\")
    message(STATUS \"Installing: \${page}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${mandir}\")
    execute_process(COMMAND \"$<TARGET_FILE:make_manual_page>\" \"\${page}\" \"\${docdir}\"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"cannot write the manual page \${page}\")
    endif()
  ")
endfunction()
cmake_language(DEFER CALL tarvek_manual_page_rules)
