# Fetches Debian's source package PACKAGE (through a deb-src entry) and lays
# the unpacked tree, Debian's patches applied, into DEST.
set(work ${DEST}-fetched)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
execute_process(COMMAND apt-get source -qq ${PACKAGE} WORKING_DIRECTORY ${work}
                RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE said)
file(GLOB tree LIST_DIRECTORIES true ${work}/${PACKAGE}-*)
list(FILTER tree INCLUDE REGEX "/${PACKAGE}-[0-9.]+$")
if(failed OR NOT tree)
  message(FATAL_ERROR "apt-get source ${PACKAGE} failed (does the install step's deb-src entry exist?)\n${said}")
endif()
file(REMOVE_RECURSE ${DEST})
file(RENAME ${tree} ${DEST})
file(REMOVE_RECURSE ${work})
