-- Permute: every permutation of six elements by swapping, recursively.
local v = {}
local count = 0
local function swap(i, j) v[i], v[j] = v[j], v[i] end
local function permute(n)
  count = count + 1
  if n ~= 0 then
    local n1 = n - 1
    permute(n1)
    for i = n1, 0, -1 do
      swap(n1, i)
      permute(n1)
      swap(n1, i)
    end
  end
end
for _ = 1, 250 do
  for i = 0, 6 do v[i] = i end
  permute(6)
end
print(count)
