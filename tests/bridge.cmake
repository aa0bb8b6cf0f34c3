# The bridge's display test loads the web-process extension from the build tree.
if(TARGET bridge_test AND TARGET pelmora_webext)
  add_dependencies(bridge_test pelmora_webext)
endif()
