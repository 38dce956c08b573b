# Draws the mark (twice as wide as high) in a square with a small margin, for
# the desktop's icon theme: OUT is IN with a square view box.
file(READ ${IN} svg)
set(wide [[viewBox="0 0 40 20" width="40" height="20"]])
string(FIND "${svg}" "${wide}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${IN}: the mark's view box is no longer 0 0 40 20; adjust ${CMAKE_CURRENT_LIST_FILE}")
endif()
string(REPLACE "${wide}" [[viewBox="-2 -12 44 44" width="44" height="44"]] svg "${svg}")
file(WRITE ${OUT} "${svg}")
