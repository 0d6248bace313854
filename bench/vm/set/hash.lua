-- A hash table with open addressing over arrays of keys and counts.
local keys, counts = {}, {}
local function slot_of(k)
  local h = (k * 2654435761) % 4096
  while keys[h] ~= 0 and keys[h] ~= k do h = (h + 1) % 4096 end
  return h
end
local seed, distinct = 1, 0
for _ = 1, 30 do
  for i = 0, 4095 do keys[i] = 0; counts[i] = 0 end
  for _ = 1, 40000 do
    seed = (seed * 1309 + 13849) % 65536
    local k = seed % 3000 + 1
    local h = slot_of(k)
    if keys[h] == 0 then keys[h] = k; distinct = distinct + 1 end
    counts[h] = counts[h] + 1
  end
end
local found = 0
for k = 1, 3000 do found = found + counts[slot_of(k)] end
print(distinct .. " " .. found)
