local n, a, sum = 1000000, {}, 0
for pass = 1, 20 do
  for i = 0, n - 1 do a[i + 1] = i end
  for i = 1, n do sum = sum + a[i] end
end
os.exit(sum % 256)
