# The stand-in test runs the built "powershell.exe".
if(TARGET powershell_stand_in_test AND TARGET pelmora_powershell)
  add_dependencies(powershell_stand_in_test pelmora_powershell)
endif()
