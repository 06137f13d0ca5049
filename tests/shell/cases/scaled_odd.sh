# screen: 1920x1200x24
# At scale 2 on a 1920 x 1200 screen only n = 3 fits: 1680 x 1065 physical pixels (an odd
# height, half a logical pixel at scale 2), a pixel ratio of 1.5 and corners in steps of 3.
export GDK_SCALE=2
scaled_window_case "120 67 1680 1065" 1.5
