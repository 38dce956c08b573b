# Copies the folder FROM to TO whole or not at all: a copy beside TO that is
# renamed into place, so that a build that reads TO meanwhile, or a second
# one keeping the same folder, never sees half of it.
if(EXISTS ${TO})
  return()
endif()
string(RANDOM LENGTH 8 suffix)
set(partial ${TO}.partial-${suffix})
get_filename_component(parent ${TO} DIRECTORY)
file(MAKE_DIRECTORY ${parent})
file(COPY ${FROM}/ DESTINATION ${partial})
file(RENAME ${partial} ${TO} RESULT failed)
if(failed)
  # Another build kept the same folder first.
  file(REMOVE_RECURSE ${partial})
endif()
