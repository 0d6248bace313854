-- N-body: five bodies as tables of floats, steps of the pairwise forces.
local sqrt = math.sqrt
local bodies = {}
for i = 0, 4 do
  local f = i + 0.0
  bodies[i + 1] = {x = f * 1.5 - 3.0, y = f * 0.7 - 1.0, z = f * 0.3, vx = 0.1 * f, vy = 0.05 - 0.02 * f, vz = 0.01 * f, m = 1.0 + f * 0.25}
end
local n = #bodies
local function energy()
  local e = 0.0
  for i = 1, n do
    local b = bodies[i]
    e = e + 0.5 * b.m * (b.vx * b.vx + b.vy * b.vy + b.vz * b.vz)
    for j = i + 1, n do
      local c = bodies[j]
      local dx, dy, dz = b.x - c.x, b.y - c.y, b.z - c.z
      e = e - b.m * c.m / sqrt(dx * dx + dy * dy + dz * dz)
    end
  end
  return e
end
local function advance(dt)
  for i = 1, n do
    local b = bodies[i]
    for j = i + 1, n do
      local c = bodies[j]
      local dx, dy, dz = b.x - c.x, b.y - c.y, b.z - c.z
      local d2 = dx * dx + dy * dy + dz * dz
      local mag = dt / (d2 * sqrt(d2))
      local mi, mj = b.m * mag, c.m * mag
      b.vx = b.vx - dx * mj; b.vy = b.vy - dy * mj; b.vz = b.vz - dz * mj
      c.vx = c.vx + dx * mi; c.vy = c.vy + dy * mi; c.vz = c.vz + dz * mi
    end
  end
  for i = 1, n do
    local b = bodies[i]
    b.x = b.x + dt * b.vx; b.y = b.y + dt * b.vy; b.z = b.z + dt * b.vz
  end
end
print(string.format("%.9f", energy()))
for _ = 1, 50000 do advance(0.001) end
print(string.format("%.9f", energy()))
