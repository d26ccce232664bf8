# Assets of the avatar widgets and the interface sounds. Included once from
# the assets folder (tests may include it as well; the guard keeps it single).
include_guard(GLOBAL)

# Race portraits (":/assets/race/<race>_<gender>.png") and the avatar frame
# texture (":/assets/tex/frame_default.png"), compiled in with the code that
# loads them.
set(_kestal_widget_images "${CMAKE_CURRENT_LIST_DIR}/tex/frame_default.png")
foreach(_race IN ITEMS 1 2 3 4 5 6 7 8 9 10 11 22)
    list(APPEND _kestal_widget_images
        "${CMAKE_CURRENT_LIST_DIR}/race/${_race}_0.png" "${CMAKE_CURRENT_LIST_DIR}/race/${_race}_1.png")
endforeach()
qt_add_resources(kestal_core "kestal_widget_images"
    PREFIX "/assets"
    BASE "${CMAKE_CURRENT_LIST_DIR}"
    FILES ${_kestal_widget_images}
)
