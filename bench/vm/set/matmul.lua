-- Nested loops: the product of two 60 by 60 matrices in flat tables.
local n = 60
local ma, mb, mc = {}, {}, {}
for i = 0, n - 1 do
  for j = 0, n - 1 do
    ma[i * n + j] = ((i + j) % 7) * 0.5
    mb[i * n + j] = ((i * j) % 5) - 1.0
  end
end
local trace = 0.0
for r = 0, 19 do
  for i = 0, n - 1 do
    for j = 0, n - 1 do
      local s = 0.0
      for k = 0, n - 1 do s = s + ma[i * n + k] * mb[k * n + j] end
      mc[i * n + j] = s + r
    end
  end
  for i = 0, n - 1 do trace = trace + mc[i * n + i] end
end
print(string.format("%.3f", trace))
