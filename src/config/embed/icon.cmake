pelmora_embed(pelmora_config default_window_icon_rgba "${PROJECT_SOURCE_DIR}/icons/32x32.rgba")
