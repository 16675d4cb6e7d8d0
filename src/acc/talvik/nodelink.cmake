# What the node link (TCP session, node client) adds to the engine library: Windows Sockets under
# asio. Deferred to the end of the configuration, when talvik.cmake has made the library.
function(_qs_nodelink_libs)
  if(TARGET talvik_engine)
    target_link_libraries(talvik_engine PUBLIC ws2_32 mswsock)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _qs_nodelink_libs)
