local n = 10000000
local flag = {}
local count = 0
for i = 2, n - 1 do
  if not flag[i] then
    count = count + 1
    local j = i * i
    while j < n do flag[j] = true; j = j + i end
  end
end
os.exit(count % 256)
