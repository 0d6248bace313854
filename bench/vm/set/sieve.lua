-- Sieve of Eratosthenes over 200000 flags.
local flags = {}
local count = 0
for _ = 1, 30 do
  for i = 2, 200000 do flags[i] = true end
  local p = 2
  while p * p <= 200000 do
    if flags[p] then
      for q = p * p, 200000, p do flags[q] = false end
    end
    p = p + 1
  end
  for i = 2, 200000 do
    if flags[i] then count = count + 1 end
  end
end
print(count)
