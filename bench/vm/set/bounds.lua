-- Loop shapes over one array: inclusive bound with an invariant multiplier,
-- counting down, a step of three, an exclusive bound.
local a = {}
local sum = 0
for k = 0, 199 do
  local m = k + 3
  for i = 0, 10000 do a[i] = i * m end
  for j = 10000, 1, -1 do sum = sum + a[j] - a[j - 1] end
  for s = 0, 10000, 3 do sum = sum + a[s] % 256 end
  for i = 0, 9999 do sum = sum + a[i] % 7 end
end
print(sum)
