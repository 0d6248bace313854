-- List: linked lists of 15, 10 and 6 elements, the recursive tail-selection over them 500 times.
local function make_list(n)
  if n == 0 then return nil end
  return { val = n, next = make_list(n - 1) }
end

local function length(l)
  if l == nil then return 0 end
  return 1 + length(l.next)
end

local function is_shorter(x, y)
  local xt, yt = x, y
  while yt do
    if not xt then return true end
    xt = xt.next
    yt = yt.next
  end
  return false
end

local function tail(x, y, z)
  if is_shorter(y, x) then
    return tail(tail(x.next, y, z), tail(y.next, z, x), tail(z.next, x, y))
  end
  return z
end

local total = 0
for _ = 1, 500 do
  total = total + length(tail(make_list(15), make_list(10), make_list(6)))
end
print(total)
