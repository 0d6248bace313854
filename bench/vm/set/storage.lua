-- Storage: trees of arrays, four children per node down to leaves of 1 to 10
-- numbers (sized by a pseudo-random sequence), built and counted 40 times.
local seed, made = 74755, 0

local function next_random()
  seed = (seed * 1309 + 13849) % 65536
  return seed
end

local function build(depth)
  made = made + 1
  if depth == 1 then
    local leaf = {}
    for i = 1, next_random() % 10 + 1 do leaf[i] = i end
    return leaf
  end
  local node = {}
  for i = 1, 4 do node[i] = build(depth - 1) end
  return node
end

local function words(t, depth)
  local s = 0
  if depth == 1 then
    for i = 1, #t do s = s + t[i] end
    return s
  end
  for i = 1, 4 do s = s + words(t[i], depth - 1) end
  return s
end

local total = 0
for _ = 1, 40 do
  total = total + words(build(7), 7)
end
print(made .. " " .. total)
