-- Towers of Hanoi with three pegs as tables used as stacks.
local pegs = {{}, {}, {}}
local tops = {0, 0, 0}
local moves = 0
local function push(p, d) local t = tops[p + 1]; pegs[p + 1][t + 1] = d; tops[p + 1] = t + 1 end
local function pop(p) local t = tops[p + 1] - 1; tops[p + 1] = t; return pegs[p + 1][t + 1] end
local function move(src, dst, n)
  if n == 1 then push(dst, pop(src)); moves = moves + 1; return end
  local other = 3 - src - dst
  move(src, other, n - 1)
  push(dst, pop(src)); moves = moves + 1
  move(other, dst, n - 1)
end
for _ = 1, 100 do
  tops[1], tops[2], tops[3] = 0, 0, 0
  for d = 14, 1, -1 do push(0, d) end
  move(0, 1, 14)
end
print(moves .. " " .. pegs[2][1])
