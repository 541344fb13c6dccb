; Демо: карман со скруглёнными углами для фрезерного ФС-300
; Контур обходится против часовой стрелки с коррекцией 0.1 мм влево.
#MACHINE "Фрезерный ФС-300"
#WZP X100 Y100 Z0
#TCP Z20
#TOOL1 "Фреза 6"
#CONST w = 50
#CONST h = 40
#CONST rr = 10

M6 T1
M3 S2000
G0 Z5
G0 X{rr} Y0
G1 Z-2 fa100
#CCL 0.1
G1 X{w-rr} Y0 fa300
G3 X{w} Y{rr} I0 J{rr}
G1 Y{h-rr}
G3 X{w-rr} Y{h} I{-rr} J0
G1 X{rr}
G3 X0 Y{h-rr} I0 J{-rr}
G1 Y{rr}
G3 X{rr} Y0 I{rr} J0
#CCL 0
G0 Z5
M30
