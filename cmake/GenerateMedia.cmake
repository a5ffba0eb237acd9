# Icons and sound effects, generated into the staged resources from committed sources:
#   assets/icons/icon_map.txt  name -> icon of the installed Adwaita theme, rendered at 24x24
#                              (and a high-contrast twin "<name>_hc.png", black on white)
#   assets/sounds/recipes.txt  name -> sox effects, rendered as 44.1 kHz 16-bit mono WAV
#   images/generic_document.png the picture shown for a document without a cover
#   images/folder.png, bookshelf.png  the bookshelf's container cover and window icon
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(SOX sox REQUIRED)
find_path(LEXIVORE_ICON_THEME_DIR index.theme PATHS /usr/share/icons/Adwaita NO_DEFAULT_PATH REQUIRED)

set(_assets ${PROJECT_SOURCE_DIR}/assets)
set(_media_outputs)

file(STRINGS ${_assets}/icons/icon_map.txt _icon_lines REGEX "^[a-z]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_assets}/icons/icon_map.txt
  ${_assets}/sounds/recipes.txt)
foreach(line ${_icon_lines})
  string(REGEX MATCH "^([a-z_]+)[ \t]+([^ \t]+)" _ "${line}")
  set(name ${CMAKE_MATCH_1})
  set(svg ${LEXIVORE_ICON_THEME_DIR}/${CMAKE_MATCH_2})
  set(out ${LEXIVORE_RESOURCES_DIR}/icons/${name}.png)
  set(out_hc ${LEXIVORE_RESOURCES_DIR}/icons/${name}_hc.png)
  add_custom_command(OUTPUT ${out} ${out_hc}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LEXIVORE_RESOURCES_DIR}/icons
    COMMAND ${RSVG_CONVERT} -w 24 -h 24 -o ${out} ${svg}
    COMMAND ${RSVG_CONVERT} -w 24 -h 24 -s ${_assets}/icons/high_contrast.css -b white -o ${out_hc} ${svg}
    DEPENDS ${svg} ${_assets}/icons/high_contrast.css ${_assets}/icons/icon_map.txt
    COMMENT "Icon ${name}" VERBATIM)
  list(APPEND _media_outputs ${out} ${out_hc})
endforeach()

file(STRINGS ${_assets}/sounds/recipes.txt _sound_lines REGEX "^[a-z]")
foreach(line ${_sound_lines})
  string(REGEX MATCH "^([a-z_]+)[ \t]+(.*)$" _ "${line}")
  set(name ${CMAKE_MATCH_1})
  separate_arguments(effects UNIX_COMMAND "${CMAKE_MATCH_2}")
  set(out ${LEXIVORE_RESOURCES_DIR}/soundfiles/${name}.wav)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LEXIVORE_RESOURCES_DIR}/soundfiles
    COMMAND ${SOX} -q -n -r 44100 -b 16 -c 1 -e signed-integer ${out} ${effects}
    DEPENDS ${_assets}/sounds/recipes.txt
    COMMENT "Sound ${name}" VERBATIM)
  list(APPEND _media_outputs ${out})
endforeach()

set(_generic_svg ${LEXIVORE_ICON_THEME_DIR}/scalable/mimetypes/x-office-document-symbolic.svg)
set(_generic_png ${LEXIVORE_RESOURCES_DIR}/images/generic_document.png)
add_custom_command(OUTPUT ${_generic_png}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${LEXIVORE_RESOURCES_DIR}/images
  COMMAND ${RSVG_CONVERT} -w 270 -h 270 -b white -o ${_generic_png} ${_generic_svg}
  DEPENDS ${_generic_svg}
  COMMENT "Image generic_document" VERBATIM)
list(APPEND _media_outputs ${_generic_png})

# The bookshelf's pictures: a container item's cover and the window icon (PNG on this platform).
set(_folder_png ${LEXIVORE_RESOURCES_DIR}/images/folder.png)
add_custom_command(OUTPUT ${_folder_png}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${LEXIVORE_RESOURCES_DIR}/images
  COMMAND ${RSVG_CONVERT} -w 270 -h 270 -b white -o ${_folder_png} ${LEXIVORE_ICON_THEME_DIR}/scalable/places/folder-symbolic.svg
  DEPENDS ${LEXIVORE_ICON_THEME_DIR}/scalable/places/folder-symbolic.svg
  COMMENT "Image folder" VERBATIM)
set(_bookshelf_png ${LEXIVORE_STAGE_DIR}/bookshelf.png)
add_custom_command(OUTPUT ${_bookshelf_png}
  COMMAND ${RSVG_CONVERT} -w 64 -h 64 -o ${_bookshelf_png} ${LEXIVORE_ICON_THEME_DIR}/scalable/emblems/emblem-documents-symbolic.svg
  DEPENDS ${LEXIVORE_ICON_THEME_DIR}/scalable/emblems/emblem-documents-symbolic.svg
  COMMENT "Image bookshelf" VERBATIM)
list(APPEND _media_outputs ${_folder_png} ${_bookshelf_png})

add_custom_target(lexivore_media ALL DEPENDS ${_media_outputs})
