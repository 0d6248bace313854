-- A buffer of pieces joined at the end: Lua's idiom for building a long string.
local t = {}
for i = 1, 4194368 do t[i] = "x" end
local s = table.concat(t)
os.exit(#s % 256)
