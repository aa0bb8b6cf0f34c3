# The TLS stand-in server in tests/support speaks TLS itself.
target_link_libraries(pelmora_test_support PUBLIC OpenSSL::SSL)
