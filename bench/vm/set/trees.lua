-- Binary trees: builds, counts and frees complete trees of depth 4..16.
local function make(d)
  if d == 0 then return {} end
  return {left = make(d - 1), right = make(d - 1)}
end
local function check(n)
  if not n.left then return 1 end
  return 1 + check(n.left) + check(n.right)
end
local total = 0
for d = 4, 16, 2 do
  for _ = 1, math.floor(2 ^ (16 - d)) do
    total = total + check(make(d))
  end
end
print(total)
