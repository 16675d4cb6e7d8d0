# The node link's platform-neutral pieces: dispatcher, body cipher, address, message bodies.
foreach(_t packetdispatcher bodycipher nodeaddress cmd_acc)
  qs_test(${_t}_test NEUTRAL SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_t}_test.cpp LIBS talvik_neutral)
endforeach()
# The builders over the run data and the node client; the log module once per process.
qs_test(nodemsg_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/nodemsg_test.cpp LIBS talvik_engine)
