# The node link's platform-neutral pieces: packet, dispatcher, body cipher, address, message bodies.
foreach(_t basepacket packetdispatcher bodycipher nodeaddress nodemsgbuild)
  qs_test(${_t}_test NEUTRAL SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_t}_test.cpp LIBS talvik_neutral)
endforeach()
