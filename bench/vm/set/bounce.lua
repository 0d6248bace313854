-- Bounce: 100 balls in a box, moved and bounced off the walls.
local balls = {}
local seed = 74755
local function rnd() seed = (seed * 1309 + 13849) % 65536; return seed end
for i = 1, 100 do
  local b = {}
  b.x = rnd() % 500; b.y = rnd() % 500
  b.vx = rnd() % 300 - 150; b.vy = rnd() % 300 - 150
  balls[i] = b
end
local bounces = 0
for _ = 1, 40000 do
  for i = 1, 100 do
    local b = balls[i]
    b.x = b.x + b.vx; b.y = b.y + b.vy
    if b.x > 500 then b.x = 500; b.vx = -b.vx; bounces = bounces + 1 end
    if b.x < 0 then b.x = 0; b.vx = -b.vx; bounces = bounces + 1 end
    if b.y > 500 then b.y = 500; b.vy = -b.vy; bounces = bounces + 1 end
    if b.y < 0 then b.y = 0; b.vy = -b.vy; bounces = bounces + 1 end
  end
end
print(bounces)
