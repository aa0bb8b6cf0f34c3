# The shell's script interface and the notification facility's, placed into every page.
pelmora_embed(pelmora_config shell_bridge_script "${PROJECT_SOURCE_DIR}/src/shell/scripts/bridge.js")
pelmora_embed(pelmora_config notification_script "${PROJECT_SOURCE_DIR}/src/shell/scripts/notification.js")
