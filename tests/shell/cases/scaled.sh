# screen: 3840x2160x24
# At scale 2 on a 3840 x 2160 screen the window takes 4 physical pixels per picture pixel:
# 2240 x 1420 physical, a pixel ratio of 2 for the page, corners in steps of 4.
export GDK_SCALE=2
scaled_window_case "800 370 2240 1420" 2
