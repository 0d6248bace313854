-- Eight queens by backtracking over tables of rows and diagonals.
local cols, up, down = {}, {}, {}
for i = 0, 14 do up[i] = false; down[i] = false; cols[i] = false end
local function place(c)
  if c == 8 then return 1 end
  local n = 0
  for r = 0, 7 do
    if not cols[r] and not up[r + c] and not down[r - c + 7] then
      cols[r] = true; up[r + c] = true; down[r - c + 7] = true
      n = n + place(c + 1)
      cols[r] = false; up[r + c] = false; down[r - c + 7] = false
    end
  end
  return n
end
local total = 0
for _ = 1, 300 do total = total + place(0) end
print(total)
