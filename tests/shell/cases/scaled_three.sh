# screen: 3000x2000x24
# At scale 3 on a 3000 x 2000 screen n = 5 fits: 2800 x 1775 physical pixels (neither side a
# whole number of logical pixels at scale 3), a pixel ratio of 2.5, corners in steps of 5.
export GDK_SCALE=3
scaled_window_case "100 112 2800 1775" 2.5
