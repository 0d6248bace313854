-- Json: a text of 300 objects with strings, numbers and nested arrays, made
-- once, then scanned by a state machine 150 times: the objects, strings and
-- numbers it holds, their sum and the deepest nesting.
local parts = {}
for i = 0, 299 do
  parts[#parts + 1] = '{"id": ' .. i .. ', "name": "item' .. i .. '", "tags": [' .. (i % 7) .. ', '
    .. (i % 11) .. ', [' .. (i * 3) .. ']], "ok": true}'
end
local text = "[" .. table.concat(parts, ",") .. "]"

local OUTSIDE, IN_STRING, IN_NUMBER = 0, 1, 2
local objects, strings, numbers, sum, deepest = 0, 0, 0, 0, 0
local byte = string.byte
for _ = 1, 150 do
  local st, depth, n = OUTSIDE, 0, 0
  for i = 1, #text do
    local c = byte(text, i)
    local outside = false
    if st == IN_STRING then
      if c == 34 then st = OUTSIDE end
    elseif st == IN_NUMBER then
      if c >= 48 and c <= 57 then
        n = n * 10 + c - 48
      else
        sum = sum + n
        numbers = numbers + 1
        st = OUTSIDE
        outside = true
      end
    else
      outside = true
    end
    if outside then
      if c == 34 then
        strings = strings + 1
        st = IN_STRING
      elseif c >= 48 and c <= 57 then
        n = c - 48
        st = IN_NUMBER
      elseif c == 123 or c == 91 then
        if c == 123 then objects = objects + 1 end
        depth = depth + 1
        if depth > deepest then deepest = depth end
      elseif c == 125 or c == 93 then
        depth = depth - 1
      end
    end
  end
end
print(#text .. " " .. objects .. " " .. strings .. " " .. numbers .. " " .. sum .. " " .. deepest)
