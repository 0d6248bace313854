-- String building: a line of 400 "key=value;" entries built from pieces
-- (joined by table.concat), then scanned for its separators, 600 times.
local function line(r)
  local parts = {}
  for i = 0, 399 do
    parts[#parts + 1] = "k" .. i .. "=" .. (i * r % 1000) .. ";"
  end
  return table.concat(parts)
end

local total, seps, h = 0, 0, 0
local byte = string.byte
for r = 0, 599 do
  local s = line(r)
  total = total + #s
  for i = 1, #s do
    local c = byte(s, i)
    if c == 59 then seps = seps + 1 end
    h = (h * 31 + c) % 16777216
  end
end
print(total .. " " .. seps .. " " .. h)
