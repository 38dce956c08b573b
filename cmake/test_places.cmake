# The test programs' places (tests/fixtures/places.h), written once the
# payload is chosen: a source of the build's own instead of compile
# definitions, so that no test source's compile line names this clone.
set(ORVIX_STAND_IN_FILE "")
if(TARGET orvix-stand-in)
  set(ORVIX_STAND_IN_FILE "$<TARGET_FILE:orvix-stand-in>")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/test_places.cpp.in ${CMAKE_BINARY_DIR}/gen/test_places.cpp.in
               @ONLY)
set(ORVIX_TEST_PLACES ${CMAKE_BINARY_DIR}/gen/test_places.cpp)
file(GENERATE OUTPUT ${ORVIX_TEST_PLACES} INPUT ${CMAKE_BINARY_DIR}/gen/test_places.cpp.in)
